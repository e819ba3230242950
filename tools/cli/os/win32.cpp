#include "os.h"

namespace cli {

const char kPathSeparator[] = "\\";

std::string serialPortName(int port) {
    return "\\\\.\\COM" + std::to_string(port);
}

std::tm localTime(std::time_t t) {
    std::tm tm{};
    localtime_s(&tm, &t);
    return tm;
}

}  // namespace cli
