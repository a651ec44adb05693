// What to tell the user when a serial device cannot be opened: the reason in
// words and what to do about it, on one line. A device refused for lack of
// permission names the group that owns it (on Debian "dialout") and how to
// join it; a user who has joined it but has not logged in again since is
// told just that.
#pragma once

#include <string>

namespace tess::host {

// For a failed open() of `path` with errno `error`; `comPort` (1..4, or 0)
// names the COM port in the hint that maps it to another device.
std::string DescribeOpenFailure(const std::string& path, int error, int comPort = 0);

// The name of group `gid` from the group database, or its number.
std::string GroupName(unsigned gid);

}  // namespace tess::host
