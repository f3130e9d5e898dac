#pragma once
// Where a rendered file goes. A regular file is written under a temporary name in
// the same folder and renamed into place at the end, so that a failure never leaves
// half a file under the given name. Where a rename would change more than the
// contents (a file with more hard links, an owner the program cannot give the new
// one) or no temporary can be made beside it, the file is written in place, as the
// shell's > does; FIFOs, devices and standard output are written directly.

#include <sys/stat.h>

#include <string>

namespace spieluhr {

class OutputTarget {
 public:
  OutputTarget() = default;
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;
  /// Abandons the file unless it was committed.
  ~OutputTarget();

  /// Opens `path` ("-" is standard output) for writing; false with errno set when it may not or cannot be.
  bool Open(const std::string& path);
  /// The descriptor to write to.
  int Fd() const { return fd_; }
  /// True for a regular file written from its start: a header can be fixed at the end.
  bool Seekable() const { return seekable_; }
  /// True when `fd` is the very file the output goes to (the same device and inode).
  bool IsFileOf(int fd) const;
  /// The name written under until Commit; empty when the file is written in place or directly.
  const std::string& TemporaryPath() const { return temporaryPath_; }
  /// Closes the file and puts it in place under its name; false with errno set on failure.
  bool Commit();
  /// Closes the file; a temporary, or a file made only for this run, is removed.
  void Abandon();

 private:
  bool OpenTemporary(const struct stat* old);
  bool OpenDirectly(int fd);

  std::string path_;           ///< where the file ends up: a link's target
  std::string temporaryPath_;  ///< empty when writing in place or directly
  std::string createdPath_;    ///< made for a dangling link; it goes again when the file is abandoned
  int fd_ = -1;
  bool seekable_ = false;
  bool identified_ = false;  ///< the file existed (or is open), so it has the device and inode below
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace spieluhr
