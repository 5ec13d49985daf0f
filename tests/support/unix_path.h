#pragma once
// Where a Windows path of the test lies in the Linux file system, for what Wine does on the Linux
// side (a recycled file lands in the Linux user's trash, found through XDG_DATA_HOME).
#include <string>

// The Linux path of a Windows path (UTF-8); empty when Wine cannot say.
std::string unix_path(const std::string &path);
