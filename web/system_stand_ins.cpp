// The two system calls the core makes that the browser's C library lacks: an
// in-memory file (a score kept for the passes that follow) and the wait for a
// typed line, which in a page never comes from a terminal.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

// A file of the in-memory file system, unlinked at once so that it goes with its descriptor.
extern "C" int memfd_create(const char* name, unsigned) {
  static unsigned made = 0;
  std::string path = std::string("/tmp/") + name + "-" + std::to_string(++made);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) unlink(path.c_str());
  return fd;
}

// No signal reaches a page, so the mask has nothing to let in.
extern "C" int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t*) {
  int ms = timeout == nullptr ? -1 : static_cast<int>(timeout->tv_sec * 1000 + timeout->tv_nsec / 1000000);
  return poll(fds, count, ms);
}
