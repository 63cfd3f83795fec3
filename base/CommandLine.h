#pragma once

#include <string>
#include <vector>

namespace lumenfold {

/// The program's arguments as UTF-8 text, the program's name first. On Windows main's argv is
/// in the ANSI code page (Chinese folder names would be lost), so they come from the wide
/// command line there; elsewhere they are argv itself.
std::vector<std::string> utf8Arguments(int argc, char** argv);

}  // namespace lumenfold
