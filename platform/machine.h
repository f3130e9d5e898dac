#pragma once
// What the device checks read about this machine: its files under a root folder
// (the real one, or a faked one in the tests) and who the user is in this login.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace spieluhr {

/// The files and the identity the device checks look at.
struct Machine {
  std::string root;                ///< prefix of every absolute path read: "" is this machine
  uid_t uid = 0;                   ///< the user running the program
  std::vector<gid_t> loginGroups;  ///< the groups this login has now (primary and supplementary)

  /// `absolute` seen under the root.
  std::string Path(const std::string& absolute) const { return root + absolute; }
  /// The user's name from the passwd file, or the number when it is not there.
  std::string UserName() const;
  /// The name of group `gid` from the group file, or the number when it is not there.
  std::string GroupName(gid_t gid) const;
  /// Whether the group file (or the passwd file's primary group) puts the user in `gid`.
  bool ListedInGroup(gid_t gid) const;
  /// Whether this login has `gid` now.
  bool LoginHasGroup(gid_t gid) const;
  /// The first line of the file at `absolute`, without the line end; nothing when it cannot be read.
  std::optional<std::string> ReadLine(const std::string& absolute) const;
  /// Whether anything exists at `absolute`.
  bool Exists(const std::string& absolute) const;
};

/// This machine as the running program sees it.
Machine ThisMachine();

}  // namespace spieluhr
