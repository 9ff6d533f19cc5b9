/*
 * Refuses a start as root from a folder that a user or group other than root may write, with one
 * line on standard error. OtherWriter reads the folder's owner and write bits, Principal names
 * whoever may write, and MayStartHere decides.
 */
#include "HandStart.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "orvctrl/Utils.h"

namespace {

// "user 'name'" or "group 'name'" (the number when it has no name).
std::string Principal(const char* AKind, const char* AName, unsigned AId) {
  return std::string(AKind) + " '" + (AName ? AName : std::to_string(AId)) + "'";
}

// Who besides root may write the folder; empty when nobody.
std::string OtherWriter(const std::string& ADir) {
  struct stat st;
  // An empty folder part means the current one; a failed stat counts as nobody, so the start goes
  // on.
  if (stat(ADir.empty() ? "." : ADir.c_str(), &st) != 0) return "";
  // The owner is checked before the group, so a folder both may write names the user.
  if (st.st_uid != 0 && (st.st_mode & S_IWUSR)) {
    const passwd* pw = getpwuid(st.st_uid);
    return Principal("user", pw ? pw->pw_name : nullptr, st.st_uid);
  }
  if (st.st_gid != 0 && (st.st_mode & S_IWGRP)) {
    const group* gr = getgrgid(st.st_gid);
    return Principal("group", gr ? gr->gr_name : nullptr, st.st_gid);
  }
  return "";
}

}  // namespace

bool MayStartHere(const std::string& AProgramPath) {
  // Only a root start can be refused.
  if (geteuid() != 0) return true;
  const std::string dir = orvctrl::GetFilepath(AProgramPath);
  const std::string writer = OtherWriter(dir);
  if (writer.empty()) return true;
  std::string name = orvctrl::GetFilename(AProgramPath);
  // Cut at the first dot: "orvtrap.bin" gives "orvtrap".
  name = name.substr(0, name.find('.'));
  // Drops the last character of any folder text longer than one: "/opt/x/" shows as "/opt/x".
  const std::string shown = dir.size() > 1 ? dir.substr(0, dir.size() - 1) : dir;
  fprintf(stderr,
          "%s: not started: %s is written by %s, and the files a start as root leaves there "
          "would be root's; see the service with 'systemctl status %s' and 'journalctl -u %s'\n",
          name.c_str(), shown.c_str(), writer.c_str(), name.c_str(), name.c_str());
  return false;
}
