#include "os.h"

namespace cli {

const char kPathSeparator[] = "/";

std::string serialPortName(int port) {
    return "/dev/ttyS" + std::to_string(port - 1) + " (COM" + std::to_string(port) + ")";
}

std::tm localTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

}  // namespace cli
