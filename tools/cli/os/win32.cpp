/*
 * Names paths and serial ports for Windows; the device prefix also reaches COM10 and above.
 */
#include "os.h"

namespace cli {

const char kPathSeparator[] = "\\";

std::string serialPortName(int port) {
    return "\\\\.\\COM" + std::to_string(port);
}

}  // namespace cli
