// padrix: command-line access to every capability of the library, for
// trying a PIN-pad (or the simulator) by hand.

#include <csignal>
#include <cstdio>

#include "api/tool_view.h"
#include "cli.h"
#include "padrix_version.h"

namespace cli {

std::string resultText(int16_t result) {
    return std::string(tool::resultName(result)) + " (" + std::to_string(result) + ")";
}

namespace {
volatile std::sig_atomic_t g_interrupted = 0;

void onInterrupt(int) {
    g_interrupted = 1;
}
}  // namespace

void catchInterrupt() {
    g_interrupted = 0;
    std::signal(SIGINT, onInterrupt);
}

int16_t PP_API interrupted() {
    return g_interrupted ? 1 : 0;
}

int &exitCode() {
    static int code = 0;
    return code;
}

}  // namespace cli

int main(int argc, char **argv) {
    CLI::App app{"padrix: drive a PIN-pad through the padrix library"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("padrix ") + PADRIX_VERSION_STRING +
                                          " (library " + tool::libraryVersion() + ")");

    // The COM port to use instead of the configuration's (a technician's
    // quick try on a till).
    app.add_option_function<int16_t>(
           "--port", [](const int16_t &port) { tool::setPortOverride(port); },
           "COM port number; replaces [PinPad] Port and Device")
        ->check(CLI::Range(1, 255));
    cli::registerConfig(app);
    cli::registerDevice(app);
    cli::registerEmv(app);
    cli::registerLink(app);
    cli::registerGetCard(app);
    cli::registerPurse(app);
    cli::registerTrace(app);
    cli::registerPay(app);
#ifdef PADRIX_WITH_REPLAY
    cli::registerReplay(app);
#endif
    CLI11_PARSE(app, argc, argv);
    return cli::exitCode();
}
