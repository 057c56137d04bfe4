#pragma once

#include <string>

namespace tmb {

// The application-data folders of the XDG base-directory convention, as
// absolute UTF-8 paths without a trailing slash.
//
// The user's folder: $XDG_CONFIG_HOME when it is set to an absolute path,
// else ".config" in the user's home folder ($HOME, else the password
// database). False when no home folder is known.
bool getUserAppDataFolder(std::string& out);

// The all-users folder: the first entry of $XDG_CONFIG_DIRS when it is an
// absolute path, else "/etc/xdg". Relative entries are ignored, as the
// convention asks.
bool getCommonAppDataFolder(std::string& out);

} // namespace tmb
