// libpipewire, loaded when the pipewire device is first opened. Linked into the program, its relocations and
// the pages they touch cost every run 600 KB of resident memory, the silent device and the renders included.
#pragma once

#include <pipewire/pipewire.h>

#include <string>

namespace spieluhr {

/// Every function of libpipewire the pipewire device calls, each once.
#define SPIELUHR_PIPEWIRE_FUNCTIONS(F) \
  F(pw_init)                           \
  F(pw_properties_new)                 \
  F(pw_thread_loop_new)                \
  F(pw_thread_loop_get_loop)           \
  F(pw_thread_loop_start)              \
  F(pw_thread_loop_stop)               \
  F(pw_thread_loop_destroy)            \
  F(pw_thread_loop_lock)               \
  F(pw_thread_loop_unlock)             \
  F(pw_thread_loop_signal)             \
  F(pw_thread_loop_get_time)           \
  F(pw_thread_loop_timed_wait_full)    \
  F(pw_context_new)                    \
  F(pw_context_connect)                \
  F(pw_context_destroy)                \
  F(pw_core_disconnect)                \
  F(pw_stream_new)                     \
  F(pw_stream_add_listener)            \
  F(pw_stream_connect)                 \
  F(pw_stream_get_state)               \
  F(pw_stream_dequeue_buffer)          \
  F(pw_stream_queue_buffer)            \
  F(pw_stream_get_time_n)              \
  F(pw_stream_flush)                   \
  F(pw_stream_destroy)

/// libpipewire's functions as the loaded library has them.
struct PipeWireLibrary {
#define SPIELUHR_PIPEWIRE_POINTER(name) decltype(&::name) name = nullptr;
  SPIELUHR_PIPEWIRE_FUNCTIONS(SPIELUHR_PIPEWIRE_POINTER)
#undef SPIELUHR_PIPEWIRE_POINTER
};

/// Loads libpipewire and initialises it, once; null with `why` set when it is not there or lacks a function.
const PipeWireLibrary* LoadPipeWire(std::string& why);

}  // namespace spieluhr
