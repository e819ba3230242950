// What the command-line tool says differently on each operating system.
#pragma once

#include <string>

namespace cli {

// Between a folder and a file name.
extern const char kPathSeparator[];

// The device the library opens for COM port `port`.
std::string serialPortName(int port);

}  // namespace cli
