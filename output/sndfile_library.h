// libsndfile and the encoders it brings (FLAC, Vorbis, Opus, MPEG), loaded when a FLAC or Ogg file is first
// written. Linked into the program, they cost every run 1 MB of resident memory, the echo on the silent device too.
#pragma once

#include <sndfile.h>

#include <string>

namespace spieluhr {

/// Every function of libsndfile the sound file sink calls, each once.
#define SPIELUHR_SNDFILE_FUNCTIONS(F) \
  F(sf_open_virtual)                  \
  F(sf_write_short)                   \
  F(sf_command)                       \
  F(sf_close)                         \
  F(sf_error)                         \
  F(sf_error_number)                  \
  F(sf_strerror)

/// libsndfile's functions as the loaded library has them.
struct SndfileLibrary {
#define SPIELUHR_SNDFILE_POINTER(name) decltype(&::name) name = nullptr;
  SPIELUHR_SNDFILE_FUNCTIONS(SPIELUHR_SNDFILE_POINTER)
#undef SPIELUHR_SNDFILE_POINTER
};

/// Loads libsndfile, once; null with `why` set when it is not there or lacks a function.
const SndfileLibrary* LoadSndfile(std::string& why);

}  // namespace spieluhr
