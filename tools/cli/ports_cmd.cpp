// padrix ports: the machine's serial ports, and with --probe whether a
// PIN-pad answers the library's greeting on each.

#include <cstdio>
#include <string>
#include <vector>

#include "api/tool_view.h"
#include "cli.h"
#include "os/os.h"
#include "padrix.h"

namespace cli {

namespace {

struct PortsOptions {
    bool probe = false;
    std::vector<std::string> only;
};

PortsOptions g_ports;

// Opens the library on `path` as [PinPad] Device; the identification when
// a PIN-pad answered.
int16_t probe(const std::string &path, std::string *ident) {
    tool::setDeviceOverride(path.c_str());
    catchInterrupt();
    const int16_t r = PP_iOpen();
    // The text is copied before the session is closed.
    if (r == PP_OK) *ident = PP_pszIdentification();
    // Closed after a failed open as well, so that the next port starts afresh.
    closeSession();
    return r;
}

void runPorts() {
    std::vector<SerialPortInfo> ports;
    if (g_ports.only.empty()) {
        ports = listSerialPorts();
    } else {
        // Given paths are not compared with the system's list, which lets a pseudo-terminal be
        // probed.
        for (const std::string &p : g_ports.only) ports.push_back({p, "(given)"});
    }
    std::string data;
    int answered = 0;
    for (const SerialPortInfo &p : ports) {
        // The text line and the JSON object grow side by side; the object's closing brace follows
        // once the probe result is in.
        std::string line = p.path + "  " + (p.description.empty() ? "-" : p.description);
        std::string item = "{\"path\":" + json(p.path) + ",\"description\":" + json(p.description);
        if (g_ports.probe) {
            std::string ident;
            const int16_t r = probe(p.path, &ident);
            if (r == PP_OK) {
                ++answered;
                line += "  PIN-pad answers: \"" + ident + "\"";
                item += ",\"answers\":true,\"identification\":" + json(ident);
            } else {
                line += "  no PIN-pad: " + resultText(r);
                item += ",\"answers\":false,\"result\":" + json(tool::resultName(r));
            }
            // Leaves before this port is printed or added, so an interrupted probe shows up in
            // neither output, while earlier ports stay.
            if (interrupted()) break;
        }
        std::printf("%s\n", line.c_str());
        // The comma goes before each object but the first: two ports give {...},{...}.
        data += (data.empty() ? "" : ",") + item + "}";
    }
    if (ports.empty()) std::printf("(no serial port found)\n");
    setJsonData("{\"ports\":[" + data + "]}");
    // A plain listing succeeds even when empty. With --probe, no answer at all, an empty list
    // included, makes the command fail.
    if (g_ports.probe && answered == 0) exitCode() = kExitFailure;
}

}  // namespace

void registerPorts(CLI::App &app) {
    PortsOptions &o = g_ports;
    auto *cmd =
        app.add_subcommand("ports", "List the serial ports; with --probe, greet a PIN-pad on each");
    cmd->add_flag("--probe", o.probe, "Open each port and tell whether a PIN-pad answers");
    cmd->add_option("PATH", o.only, "Only these devices (for example a pseudo-terminal)");
    cmd->callback(runPorts);
}

}  // namespace cli
