#include "output/output_target.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "score/cancel.h"

namespace spieluhr {

namespace {

constexpr mode_t kNewFileMode = 0666;
constexpr const char kTemporarySuffix[] = ".XXXXXX";

mode_t CurrentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// open() that waits on through signals the program goes on after (a stop), and gives up on an ending one.
int OpenForWriting(const std::string& path, int flags, mode_t mode = 0) {
  for (;;) {
    int fd = open(path.c_str(), flags | O_WRONLY | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0 || errno != EINTR || StopRequested()) return fd;
  }
}

std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string resolved = real;
  std::free(real);
  return resolved;
}

bool IsDanglingLink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

OutputTarget::~OutputTarget() { Abandon(); }

bool OutputTarget::Open(const std::string& path) {
  path_ = path;
  if (path == "-") return OpenDirectly(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    if (!IsDanglingLink(path)) return OpenTemporary(nullptr);
    // As > does, the file the link points to is made; the link stays.
    int made = OpenForWriting(path, O_CREAT, kNewFileMode);
    if (made < 0) return false;
    close(made);
    createdPath_ = RealPath(path);
    if (stat(createdPath_.c_str(), &st) != 0) return false;
  }
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (!S_ISREG(st.st_mode)) return OpenDirectly(OpenForWriting(path, 0));
  // Whoever may not write the file may not replace it either; the test is the open itself.
  int inPlace = OpenForWriting(path, 0);
  if (inPlace < 0) return false;
  // Through a symbolic link the file it points to is replaced, and the link stays.
  path_ = RealPath(path);
  identified_ = true;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  if (st.st_nlink == 1 && OpenTemporary(&st)) {
    close(inPlace);
    return true;
  }
  // Every other name of the file sees the new contents; the file keeps its owner and mode.
  if (ftruncate(inPlace, 0) != 0) {
    int error = errno;
    close(inPlace);
    errno = error;
    return false;
  }
  fd_ = inPlace;
  seekable_ = true;
  return true;
}

bool OutputTarget::OpenTemporary(const struct stat* old) {
  std::size_t slash = path_.rfind('/');
  std::string folder = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  // The temporary's name is cut short where the name itself just fits.
  long longest = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  std::size_t room = longest > 0 ? static_cast<std::size_t>(longest) : NAME_MAX;
  std::size_t added = 1 + sizeof kTemporarySuffix - 1;
  if (name.size() + added > room && room > added) name.resize(room - added);
  std::string temporary = folder + "." + name + kTemporarySuffix;
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // mkostemp makes the file private; it gets the mode a plain create would give, or the old file's,
  // and the old file's owner. Where the owner cannot be given, the old file is written in place.
  bool sameOwner = old == nullptr || fchown(fd, old->st_uid, old->st_gid) == 0;
  if (!sameOwner || fchmod(fd, old != nullptr ? (old->st_mode & 07777) : (kNewFileMode & ~CurrentUmask())) != 0) {
    int error = errno;
    close(fd);
    unlink(temporary.c_str());
    errno = error;
    return false;
  }
  fd_ = fd;
  temporaryPath_ = temporary;
  seekable_ = true;
  return true;
}

bool OutputTarget::OpenDirectly(int fd) {
  if (fd < 0) return false;
  fd_ = fd;
  struct stat st {};
  fstat(fd, &st);
  identified_ = true;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  // Only a regular file written from its start can have its header fixed; a device may seek in vain.
  seekable_ = S_ISREG(st.st_mode) && lseek(fd, 0, SEEK_CUR) == 0 && (fcntl(fd, F_GETFL) & O_APPEND) == 0;
  return true;
}

bool OutputTarget::IsFileOf(int fd) const {
  struct stat st {};
  return identified_ && fstat(fd, &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

bool OutputTarget::Commit() {
  int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0 || (!temporaryPath_.empty() && rename(temporaryPath_.c_str(), path_.c_str()) != 0)) {
    int error = errno;
    Abandon();
    errno = error;
    return false;
  }
  temporaryPath_.clear();
  createdPath_.clear();
  return true;
}

void OutputTarget::Abandon() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temporaryPath_.empty()) unlink(temporaryPath_.c_str());
  temporaryPath_.clear();
  if (!createdPath_.empty()) unlink(createdPath_.c_str());
  createdPath_.clear();
}

}  // namespace spieluhr
