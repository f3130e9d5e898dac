#pragma once
// Where a rendered file goes. A regular file is written under a temporary name
// in the same folder and renamed into place at the end, so that a failure never
// leaves half a file under the given name; a FIFO or a device is written directly.

#include <string>

namespace spieluhr {

class OutputTarget {
 public:
  OutputTarget() = default;
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;
  /// Abandons the file unless it was committed.
  ~OutputTarget();

  /// Opens `path` for writing; false with errno set when it cannot be created.
  bool Open(const std::string& path);
  /// The descriptor to write to.
  int Fd() const { return fd_; }
  /// False for a FIFO, a socket or a terminal: no going back to fix a header.
  bool Seekable() const { return seekable_; }
  /// Closes the file and puts it in place under its name; false with errno set on failure.
  bool Commit();
  /// Closes the file; a temporary is removed and the given name left as it was.
  void Abandon();

 private:
  std::string path_;
  std::string temporaryPath_;  ///< empty when writing directly
  int fd_ = -1;
  bool seekable_ = false;
};

}  // namespace spieluhr
