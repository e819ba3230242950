// What the command-line tool says and does differently on each operating
// system.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace cli {

// Between a folder and a file name.
extern const char kPathSeparator[];

// The device the library opens for COM port `port`.
std::string serialPortName(int port);

// What the process prints on its standard output between begin() and
// end() (also what the library and printf write there), returned by end()
// instead of being shown. Without a temporary file nothing is gathered.
class StdoutCapture {
public:
    StdoutCapture() = default;
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;
    ~StdoutCapture() { (void)end(); }
    void begin();
    std::string end();

private:
    int saved_ = -1;
    std::FILE *file_ = nullptr;
};

// A serial port of the machine, for padrix ports.
struct SerialPortInfo {
    std::string path;         // what [PinPad] Device (or Port) names
    std::string description;  // USB vendor, product and serial number, or the driver
};
std::vector<SerialPortInfo> listSerialPorts();
// The local date and time of `t`.
std::tm localTime(std::time_t t);

}  // namespace cli
