/*
 * Open either makes a temporary beside the target or, for an existing FIFO or device, opens the
 * path itself. An empty temporaryPath_ tells Commit and Abandon that there is nothing to rename or
 * remove. Commit clears both fields on success, so the Abandon in the destructor then does
 * nothing.
 */
#include "formats/output_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace spieluhr {

namespace {

constexpr mode_t kNewFileMode = 0666;

mode_t CurrentUmask() {
  // The mask can be read only by setting it, so it is put back at once.
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

OutputTarget::~OutputTarget() { Abandon(); }

bool OutputTarget::Open(const std::string& path) {
  path_ = path;
  struct stat st {};
  bool exists = stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    seekable_ = lseek(fd_, 0, SEEK_CUR) >= 0;
    return true;
  }
  // Through a symbolic link the file it points to is replaced, and the link stays.
  if (exists) {
    char* real = realpath(path.c_str(), nullptr);
    if (real != nullptr) {
      path_ = real;
      std::free(real);
    }
  }
  std::size_t slash = path_.rfind('/');
  std::string folder = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  // The same folder means the same file system, which rename needs.
  temporaryPath_ = folder + "." + name + ".XXXXXX";
  fd_ = mkostemp(temporaryPath_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    temporaryPath_.clear();
    return false;
  }
  // mkostemp makes the file private; it gets the mode a plain create would give, or the old file's.
  mode_t mode = exists ? (st.st_mode & 07777) : (kNewFileMode & ~CurrentUmask());
  fchmod(fd_, mode);
  seekable_ = true;
  return true;
}

bool OutputTarget::Commit() {
  int fd = fd_;
  // Cleared before closing, so that Abandon cannot close the descriptor a second time.
  fd_ = -1;
  if (close(fd) != 0) {
    // Kept aside because the clean-up may change errno.
    int error = errno;
    Abandon();
    errno = error;
    return false;
  }
  if (temporaryPath_.empty()) return true;
  if (rename(temporaryPath_.c_str(), path_.c_str()) != 0) {
    int error = errno;
    Abandon();
    errno = error;
    return false;
  }
  temporaryPath_.clear();
  return true;
}

void OutputTarget::Abandon() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temporaryPath_.empty()) unlink(temporaryPath_.c_str());
  temporaryPath_.clear();
}

}  // namespace spieluhr
