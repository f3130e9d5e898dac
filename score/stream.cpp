#include "score/stream.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "score/cancel.h"

namespace spieluhr {

namespace {

// A typed score keeps a read waiting for a whole line: a signal that came just before it must
// not be left unseen until the next Enter, so the wait is a ppoll that alone lets it in.
void WaitForTypedInput(int fd) {
  sigset_t open;
  pthread_sigmask(SIG_BLOCK, &StopSignals(), &open);
  pollfd p{fd, POLLIN, 0};
  while (!StopRequested() && ppoll(&p, 1, nullptr, &open) < 0 && errno == EINTR) {
  }
  pthread_sigmask(SIG_SETMASK, &open, nullptr);
  ThrowIfStopRequested();
}

// A non-blocking descriptor that has nothing for us yet is waited on, not failed.
void WaitUntilReady(int fd, short events) {
  pollfd p{fd, events, 0};
  while (poll(&p, 1, -1) < 0 && errno == EINTR) ThrowIfStopRequested();
}

}  // namespace

void RefillScoreBuffer(ScoreInput& in) {
  for (;;) {
    if (in.typed) WaitForTypedInput(in.fd);
    ssize_t n = read(in.fd, in.buffer, kStreamBufferSize);
    if (n > 0) {
      in.length = static_cast<std::size_t>(n);
      in.position = 0;
      in.bytesRead += static_cast<uint64_t>(n);
      if (in.copyFd < 0) return;
      // A score that cannot be kept for the next pass is a score that cannot be read.
      if (int failed = WriteAll(in.copyFd, in.buffer, in.length, OnInterrupt::ThrowIfStopRequested, true))
        throw ProgramEnd{ProgramEnd::Kind::RuntimeError, failed, kPlaceReadScore};
      return;
    }
    if (n == 0) {
      in.physicalEnd = true;
      return;
    }
    if (errno == EINTR) {
      ThrowIfStopRequested();
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      WaitUntilReady(in.fd, POLLIN);
      continue;
    }
    throw ProgramEnd{ProgramEnd::Kind::RuntimeError, errno, kPlaceReadScore};
  }
}

int WriteAll(int fd, const void* bytes, std::size_t size, OnInterrupt onInterrupt, bool shortWriteIsFull) {
  const auto* data = static_cast<const uint8_t*>(bytes);
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) {
        if (onInterrupt == OnInterrupt::ThrowIfStopRequested) ThrowIfStopRequested();
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        WaitUntilReady(fd, POLLOUT);
        continue;
      }
      return errno;
    }
    // A file that takes less than it was given is full; a pipe or terminal just takes the rest later.
    if (shortWriteIsFull && static_cast<std::size_t>(n) < size) return kShortWriteError;
    if (n == 0) return shortWriteIsFull ? kShortWriteError : ENOSPC;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

namespace {

void WriteEcho(const EchoOutput& out, const uint8_t* data, std::size_t size, ErrorPlace place) {
  int error = WriteAll(out.fd, data, size, OnInterrupt::Retry, out.regularFile);
  if (error != 0) throw ProgramEnd{ProgramEnd::Kind::RuntimeError, error, place};
}

}  // namespace

void AttachStreams(ScoreInput& in, int inFd, EchoOutput& out, int outFd) {
  in = ScoreInput{};
  in.fd = inFd;
  in.typed = isatty(inFd) != 0;
  out = EchoOutput{};
  out.fd = outFd;
  struct stat st {};
  if (fstat(outFd, &st) == 0) {
    out.terminal = S_ISCHR(st.st_mode);
    out.regularFile = S_ISREG(st.st_mode);
  }
}

void WriteBytes(EchoOutput& out, std::string_view bytes) {
  if (out.discard) return;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  if (out.terminal) {
    WriteEcho(out, data, bytes.size(), kPlaceWriteEcho);
    return;
  }
  std::size_t size = bytes.size();
  while (size > 0) {
    std::size_t part = std::min(size, kStreamBufferSize - out.length);
    std::memcpy(out.buffer + out.length, data, part);
    out.length += part;
    data += part;
    size -= part;
    if (out.length == kStreamBufferSize) WriteFullEchoBuffer(out);
  }
}

void WriteFullEchoBuffer(EchoOutput& out) {
  out.length = 0;
  if (!out.discard) WriteEcho(out, out.buffer, kStreamBufferSize, kPlaceWriteEcho);
}

void FlushEcho(EchoOutput& out, ErrorPlace place) {
  std::size_t pending = out.discard ? 0 : out.length;
  out.length = 0;
  WriteEcho(out, out.buffer, pending, place);
}

}  // namespace spieluhr
