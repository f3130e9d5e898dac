#include "score/stream.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace spieluhr {

volatile int g_pendingSignal = 0;

void ThrowIfSignalled() {
  if (g_pendingSignal != 0) throw ProgramEnd{ProgramEnd::Kind::Signal, g_pendingSignal, {}};
}

namespace {

// A non-blocking descriptor that has nothing for us yet is waited on, not failed.
void WaitUntilReady(int fd, short events) {
  pollfd p{fd, events, 0};
  while (poll(&p, 1, -1) < 0 && errno == EINTR) ThrowIfSignalled();
}

}  // namespace

void RefillScoreBuffer(ScoreInput& in) {
  for (;;) {
    ssize_t n = read(in.fd, in.buffer, kStreamBufferSize);
    if (n > 0) {
      in.length = static_cast<std::size_t>(n);
      in.position = 0;
      in.bytesRead += static_cast<uint64_t>(n);
      return;
    }
    if (n == 0) {
      in.physicalEnd = true;
      return;
    }
    if (errno == EINTR) {
      ThrowIfSignalled();
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      WaitUntilReady(in.fd, POLLIN);
      continue;
    }
    throw ProgramEnd{ProgramEnd::Kind::RuntimeError, errno, kPlaceReadScore};
  }
}

namespace {

void WriteAll(const EchoOutput& out, const uint8_t* data, std::size_t size, ErrorPlace place) {
  while (size > 0) {
    ssize_t n = write(out.fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        WaitUntilReady(out.fd, POLLOUT);
        continue;
      }
      throw ProgramEnd{ProgramEnd::Kind::RuntimeError, errno, place};
    }
    // A file that takes less than it was given is full; a pipe or terminal just takes the rest later.
    if (n == 0 || (out.regularFile && static_cast<std::size_t>(n) < size))
      throw ProgramEnd{ProgramEnd::Kind::RuntimeError, kShortWriteError, place};
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void AttachStreams(ScoreInput& in, int inFd, EchoOutput& out, int outFd) {
  in = ScoreInput{};
  in.fd = inFd;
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
    WriteAll(out, data, bytes.size(), kPlaceWriteEcho);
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
  WriteAll(out, out.buffer, kStreamBufferSize, kPlaceWriteEcho);
}

void FlushEcho(EchoOutput& out, ErrorPlace place) {
  std::size_t pending = out.length;
  out.length = 0;
  WriteAll(out, out.buffer, pending, place);
}

}  // namespace spieluhr
