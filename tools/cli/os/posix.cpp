/*
 * Supplies the POSIX side of what the tool asks of the system: port names, a list of serial ports,
 * capture of standard output and local time. The port list comes from walking /sys/class/tty,
 * where links and small text files beside each entry give its description, and is sorted by path.
 * Capture switches the file descriptor itself, so begin() and end() work as a pair through saved_
 * and file_, and stdio's buffer has to be flushed before each switch or text lands on the wrong
 * side.
 */
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "os.h"

namespace cli {

const char kPathSeparator[] = "/";

// COM ports count from 1 and ttyS devices from 0, so port 1 gives "/dev/ttyS0 (COM1)".
std::string serialPortName(int port) {
    return "/dev/ttyS" + std::to_string(port - 1) + " (COM" + std::to_string(port) + ")";
}

void StdoutCapture::begin() {
    std::fflush(stdout);
    file_ = std::tmpfile();
    if (file_ == nullptr) return;
    saved_ = ::dup(STDOUT_FILENO);
    // Failure of either call undoes what was set up and leaves saved_ at -1, which makes end()
    // return empty text.
    if (saved_ < 0 || ::dup2(::fileno(file_), STDOUT_FILENO) < 0) {
        if (saved_ >= 0) ::close(saved_);
        saved_ = -1;
        std::fclose(file_);
        file_ = nullptr;
    }
}

std::string StdoutCapture::end() {
    if (saved_ < 0) return "";
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
    std::string text;
    // The duplicated descriptor shares its offset with file_, which stands behind the last byte
    // written, so reading has to start over from the front.
    std::rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text.append(buf, n);
    std::fclose(file_);
    file_ = nullptr;
    return text;
}

namespace {

namespace fs = std::filesystem;

std::string firstLine(const fs::path &file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

bool serialName(const std::string &name) {
    for (const char *prefix : {"ttyS", "ttyUSB", "ttyACM"}) {
        if (name.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// The USB device a tty hangs under: the nearest parent folder of its
// sysfs device with idVendor.
std::string usbDescription(const fs::path &ttyClass) {
    std::error_code ec;
    fs::path dev = fs::canonical(ttyClass / "device", ec);
    if (ec) return "";
    // Looks at the device folder itself and at most three parents above it; a port that is not on
    // USB ends up with an empty description.
    for (int up = 0; up < 4 && !dev.empty(); ++up, dev = dev.parent_path()) {
        if (!fs::exists(dev / "idVendor", ec)) continue;
        std::string d = "USB " + firstLine(dev / "idVendor") + ":" + firstLine(dev / "idProduct");
        for (const char *f : {"manufacturer", "product"}) {
            const std::string v = firstLine(dev / f);
            if (!v.empty()) d += " " + v;
        }
        const std::string serial = firstLine(dev / "serial");
        if (!serial.empty()) d += ", serial number " + serial;
        return d;
    }
    return "";
}

}  // namespace

std::vector<SerialPortInfo> listSerialPorts() {
    std::vector<SerialPortInfo> ports;
    std::error_code ec;
    const fs::path classDir = "/sys/class/tty";
    for (const auto &entry : fs::directory_iterator(classDir, ec)) {
        const std::string name = entry.path().filename().string();
        if (!serialName(name)) continue;
        // The legacy ttyS entries without a UART behind them (type 0) are
        // left out.
        std::string desc = usbDescription(entry.path());
        if (desc.empty()) {
            const fs::path driver = fs::read_symlink(entry.path() / "device" / "driver", ec);
            const std::string driverName = ec ? "" : driver.filename().string();
            desc = driverName.empty() || driverName == "port" ? "on-board serial port"
                                                              : "driver " + driverName;
            ec.clear();
        }
        if (name.rfind("ttyS", 0) == 0 && firstLine(entry.path() / "type") == "0") continue;
        ports.push_back({"/dev/" + name, desc});
    }
    // Paths compare as text, so ttyS10 comes before ttyS2.
    std::sort(ports.begin(), ports.end(),
              [](const SerialPortInfo &a, const SerialPortInfo &b) { return a.path < b.path; });
    return ports;
}

std::tm localTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

}  // namespace cli
