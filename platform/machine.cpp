/*
 * Looks up users and groups by reading the passwd and group files under the root, not through the
 * system's name service, so a user missing from those files appears as a number. The login's own
 * groups come from the running process instead. The two can disagree: a user just added to a group
 * is listed in the file, but the login lacks it until the next one.
 */
#include "platform/machine.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

namespace spieluhr {

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

File OpenForReading(const std::string& path) { return File(std::fopen(path.c_str(), "re"), std::fclose); }

// The passwd entry of `uid` from the passwd file under the root: its name and primary group.
bool FindUser(const Machine& machine, uid_t uid, std::string& name, gid_t& primaryGroup) {
  File file = OpenForReading(machine.Path("/etc/passwd"));
  if (!file) return false;
  while (passwd* entry = fgetpwent(file.get())) {
    if (entry->pw_uid != uid) continue;
    // The entry sits in static storage that the next read overwrites, hence the copy.
    name = entry->pw_name;
    primaryGroup = entry->pw_gid;
    return true;
  }
  return false;
}

}  // namespace

std::string Machine::UserName() const {
  std::string name;
  gid_t primary = 0;
  return FindUser(*this, uid, name, primary) ? name : std::to_string(uid);
}

std::string Machine::GroupName(gid_t gid) const {
  File file = OpenForReading(Path("/etc/group"));
  if (file) {
    while (group* entry = fgetgrent(file.get())) {
      if (entry->gr_gid == gid) return entry->gr_name;
    }
  }
  return std::to_string(gid);
}

bool Machine::ListedInGroup(gid_t gid) const {
  std::string name;
  gid_t primary = 0;
  if (!FindUser(*this, uid, name, primary)) return false;
  // Tested apart because the group file usually does not name a user under their primary group.
  if (primary == gid) return true;
  File file = OpenForReading(Path("/etc/group"));
  if (!file) return false;
  while (group* entry = fgetgrent(file.get())) {
    if (entry->gr_gid != gid) continue;
    for (char** member = entry->gr_mem; *member != nullptr; ++member) {
      if (name == *member) return true;
    }
  }
  return false;
}

bool Machine::LoginHasGroup(gid_t gid) const {
  return std::find(loginGroups.begin(), loginGroups.end(), gid) != loginGroups.end();
}

// An empty file gives nothing, an empty first line an empty string.
std::optional<std::string> Machine::ReadLine(const std::string& absolute) const {
  std::ifstream file(Path(absolute));
  std::string line;
  if (!file || !std::getline(file, line)) return std::nullopt;
  return line;
}

bool Machine::Exists(const std::string& absolute) const {
  struct stat st {};
  // lstat does not follow links, so a dangling symlink exists too.
  return lstat(Path(absolute).c_str(), &st) == 0;
}

Machine ThisMachine() {
  Machine machine;
  machine.uid = getuid();
  // A size of 0 only asks for the count.
  int count = getgroups(0, nullptr);
  machine.loginGroups.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  count = getgroups(count, machine.loginGroups.data());
  machine.loginGroups.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  // getgroups may leave out the primary group; a duplicate does not disturb the search.
  machine.loginGroups.push_back(getgid());
  return machine;
}

}  // namespace spieluhr
