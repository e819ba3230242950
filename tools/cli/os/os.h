// What the command-line tool says differently on each operating system.
#pragma once

#include <ctime>
#include <string>

namespace cli {

// Between a folder and a file name.
extern const char kPathSeparator[];

// The device the library opens for COM port `port`.
std::string serialPortName(int port);

// The local date and time of `t`.
std::tm localTime(std::time_t t);

}  // namespace cli
