// Where the programs keep what they collect for the user (memory channels,
// the activity log): $XDG_DATA_HOME/tessctl/ for an absolute XDG_DATA_HOME,
// else ~/.local/share/tessctl/ with the home directory taken from the
// password database (not $HOME), as the settings file's place is found.
// In a secure start (set-user-id or set-group-id, or file capabilities: the
// kernel's AT_SECURE) the environment is not trusted and XDG_DATA_HOME is
// ignored; the real user's home is used.
#pragma once

#include <string>

namespace tess::files {

// True when the kernel marked this start as secure (AT_SECURE).
bool SecureStart();

// The directory "<data home>/tessctl" (without a trailing '/'), or "" with
// *problem when the user has no home directory. Nothing is created.
std::string DataDirectory(std::string* problem);

// DataDirectory() + "/" + name, "" with *problem as above.
std::string DataFile(const std::string& name, std::string* problem);

// Makes `path` and every missing directory above it, each mode 0700 (the
// base-directory rules want the data home private). True when `path` is a
// directory afterwards.
bool MakeDataDirectories(const std::string& path);

}  // namespace tess::files
