#include "host/device_access.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace tess::host {

namespace {

bool ProcessHasGroup(gid_t gid) {
  if (getegid() == gid) return true;
  int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  n = getgroups(n, groups.data());
  for (int i = 0; i < n; ++i) {
    if (groups[static_cast<size_t>(i)] == gid) return true;
  }
  return false;
}

// Whether the group database lists the real user as a member of `gid`
// (whatever this login session's groups are).
bool UserIsMember(gid_t gid) {
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return false;
  if (pw.pw_gid == gid) return true;
  int n = 64;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) {
    groups.resize(static_cast<size_t>(n));
    if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) return false;
  }
  for (int i = 0; i < n; ++i) {
    if (groups[static_cast<size_t>(i)] == gid) return true;
  }
  return false;
}

std::string MapHint(int comPort) {
  std::string n = comPort >= 1 && comPort <= 4 ? std::to_string(comPort) : "N";
  return "--tty com" + n + "=PATH";
}

}  // namespace

std::string GroupName(unsigned gid) {
  group gr{};
  group* found = nullptr;
  std::vector<char> buf(16384);
  if (getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    return gr.gr_name;
  }
  return std::to_string(gid);
}

std::string DescribeOpenFailure(const std::string& path, int error, int comPort) {
  switch (error) {
    case ENOENT:
      return "no such device (is the adapter plugged in? another device is chosen with " + MapHint(comPort) + ")";
    case ENXIO:
    case ENODEV:
      return "no device behind " + path + " (" + std::strerror(error) + ")";
    case EBUSY:
      return "busy: another program has the device open for its exclusive use";
    case EACCES:
    case EPERM:
      break;
    default:
      return std::string("cannot open: ") + std::strerror(error);
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::string("cannot open: ") + std::strerror(error);
  std::string group = GroupName(st.st_gid);
  std::string what = "permission denied";
  bool groupMayUse = (st.st_mode & S_IRGRP) != 0 && (st.st_mode & S_IWGRP) != 0;
  if (st.st_gid == 0 || !groupMayUse) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777u);
    return what + " (owner uid " + std::to_string(st.st_uid) + ", group " + group + ", mode " + mode +
           "): ask the system's administrator for read and write access to " + path;
  }
  if (ProcessHasGroup(st.st_gid)) {
    return what + " although this process is in group " + group + " (an access control list or a security module?)";
  }
  if (UserIsMember(st.st_gid)) {
    return what + ": you were added to group " + group +
           " but this login session predates it; log out and in again (or run: newgrp " + group + ")";
  }
  return what + "; the device belongs to group " + group + ": join it with 'sudo usermod -aG " + group +
         " $USER', then log out and in again";
}

}  // namespace tess::host
