// padrix: command-line access to every capability of the library, for
// trying a PIN-pad (or the simulator) by hand.
//
// What every subcommand shares lives here: the options that choose the
// PIN-pad, the configuration and the trace (--port, --device, --config,
// --trace), --json, the strict reading of numbers and dates, Ctrl-C, the
// last-error line of a failure and the exit statuses.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/tool_view.h"
#include "cli.h"
#include "os/os.h"
#include "padrix_version.h"

namespace cli {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
int16_t g_lastFailure = 0;
std::string g_commandName;
std::string g_jsonData;
bool g_json = false;

void onInterrupt(int) {
    g_interrupted = 1;
}

// ------------------------------------------------------------ numbers

bool allDigits(const std::string &t, size_t from = 0) {
    if (t.size() <= from) return false;
    for (size_t i = from; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
    }
    return true;
}

// Decimal digits with an optional leading minus: no base prefix, no
// digit separators, no blanks, no fraction.
std::string checkDecimal(const std::string &t) {
    return allDigits(t, !t.empty() && t[0] == '-' ? 1 : 0) ? "" : "not a decimal number: " + t;
}

int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

int digitsAt(const std::string &t, size_t at, size_t n) {
    return std::stoi(t.substr(at, n));
}

// ------------------------------------------------------------ JSON

std::string jsonString(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char u[8];
                    std::snprintf(u, sizeof u, "\\u%04x", c);
                    out += u;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// "Label: value" lines become fields of the object (the first of a label
// wins); every line is kept in "output".
std::string jsonFields(const std::vector<std::string> &lines) {
    std::string out;
    std::vector<std::string> seen;
    for (const std::string &l : lines) {
        const size_t colon = l.find(": ");
        if (colon == std::string::npos || colon == 0 || colon > 40 || l[0] == ' ') continue;
        const std::string label = l.substr(0, colon);
        bool dup = false;
        for (const std::string &s : seen) dup = dup || s == label;
        if (dup) continue;
        seen.push_back(label);
        if (!out.empty()) out += ",";
        out += jsonString(label) + ":" + jsonString(l.substr(colon + 2));
    }
    return "{" + out + "}";
}

void emitJson(int status, const std::string &captured) {
    const std::vector<std::string> lines = splitLines(captured);
    std::string out =
        "{\"command\":" + jsonString(g_commandName) + ",\"exit\":" + std::to_string(status);
    if (status == kExitFailure) out += ",\"error\":" + jsonString(lastErrorLine());
    if (!g_jsonData.empty()) out += ",\"data\":" + g_jsonData;
    out += ",\"fields\":" + jsonFields(lines) + ",\"output\":[";
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? "," : "") + jsonString(lines[i]);
    out += "]}\n";
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
}

// ------------------------------------------------------------ options

// A relative --config or --trace names a file of the current directory
// (a bare name would resolve in the profile directory).
std::string localPath(const std::string &path) {
    if (path.find('/') != std::string::npos || path.find('\\') != std::string::npos) return path;
    return std::string(".") + kPathSeparator + path;
}

void addCommonOptions(CLI::App &app) {
    app.add_option_function<int16_t>(
           "--port", [](const int16_t &port) { tool::setPortOverride(port); },
           "COM port number; replaces [PinPad] Port and Device")
        ->check(CLI::Range(1, 255));
    app.add_option_function<std::string>(
           "--device",
           [](const std::string &p) {
               if (!tool::setDeviceOverride(p.c_str()))
                   throw CLI::ValidationError("--device", "path too long");
           },
           "Serial device PATH to open; replaces [PinPad] Device and Port")
        ->type_name("PATH");
    app.add_option_function<std::string>(
           "--config",
           [](const std::string &p) {
               if (!tool::setConfigOverride(localPath(p).c_str()))
                   throw CLI::ValidationError("--config", "path too long");
           },
           "Configuration FILE to read instead of PADRIX.INI")
        ->type_name("FILE");
    app.add_option_function<std::string>(
           "--trace",
           [](const std::string &p) {
               if (!tool::setTraceOverride(localPath(p).c_str()))
                   throw CLI::ValidationError("--trace", "path too long");
           },
           "Trace log FILE; replaces [Debug] FileName")
        ->type_name("FILE");
    app.add_flag_function(
        "--json", [](std::int64_t) { g_json = true; },
        "Print the command's outcome as one JSON object");
}

constexpr char kSubcommandFooter[] =
    "Also --device PATH, --config FILE, --trace FILE, --port N and --json (padrix --help).\n"
    "Exit status: 0 success; 1 a failure of the library, the PIN-pad or a file; 2 a usage error.";

// Every subcommand takes the common options anywhere on its line, and
// every whole-number option is decimal only.
void prepareTree(CLI::App *app) {
    for (CLI::Option *opt : app->get_options()) {
        const std::string full = opt->get_type_name();
        const std::string type = full.substr(0, full.find(':'));
        if (type == "INT" || type == "UINT") {
            opt->check(CLI::Validator(checkDecimal, ""));
        }
    }
    for (CLI::App *sub : app->get_subcommands({})) {
        sub->fallthrough();
        sub->footer(kSubcommandFooter);
        prepareTree(sub);
    }
}

std::string commandPath(CLI::App *app) {
    for (CLI::App *sub : app->get_subcommands()) {
        const std::string rest = commandPath(sub);
        return sub->get_name() + (rest.empty() ? "" : " " + rest);
    }
    return "";
}

constexpr char kExitStatusText[] =
    "Exit status: 0 success; 1 the library, the PIN-pad or a file reported a failure (the\n"
    "last-error line on stderr says which); 2 a usage error (unknown option, a number or date\n"
    "that is not one). Ctrl-C ends any wait on the PIN-pad: the display is cleared, the port\n"
    "closed, and the command ends with status 1 (PP_E_CANCELLED).";

}  // namespace

// ------------------------------------------------------------ shared calls

std::string resultText(int16_t result) {
    if (result < 0) g_lastFailure = result;
    return std::string(tool::resultName(result)) + " (" + std::to_string(result) + ")";
}

// The library's own line on the failed call when it speaks of this failure
// (the call, the result and its cause), else the result's name and meaning.
std::string lastErrorLine() {
    if (g_lastFailure == 0) return "failed";
    const std::string name = tool::resultName(g_lastFailure);
    const char *last = PP_pszLastError();
    std::string line = (last != nullptr && std::strstr(last, name.c_str()) != nullptr)
                           ? std::string(last)
                           : std::string(PP_pszResultText(g_lastFailure));
    return line + (g_interrupted ? " (stopped by Ctrl-C)" : "");
}

CLI::Validator dateCheck(bool withTime, bool allowZero) {
    const char *form = withTime ? "YYYYMMDDhhmmss" : "YYYYMMDD";
    return CLI::Validator(
        [withTime, allowZero, form](const std::string &t) -> std::string {
            const std::string bad = std::string("not a date ") + form + ": " + t;
            if (t.size() != (withTime ? 14u : 8u) || !allDigits(t)) return bad;
            if (allowZero && t == "00000000") return "";
            const int y = digitsAt(t, 0, 4), m = digitsAt(t, 4, 2), d = digitsAt(t, 6, 2);
            if (y < 1 || m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m)) return bad;
            if (withTime &&
                (digitsAt(t, 8, 2) > 23 || digitsAt(t, 10, 2) > 59 || digitsAt(t, 12, 2) > 59)) {
                return bad;
            }
            return "";
        },
        form);
}

void catchInterrupt() {
    g_interrupted = 0;
    std::signal(SIGINT, onInterrupt);
    tool::setRemoveAbort(interrupted);
}

int16_t PP_API interrupted() {
    return g_interrupted ? 1 : 0;
}

void closeSession() {
    if (g_interrupted) (void)PP_iDisplay("");
    PP_iClose();
    tool::setRemoveAbort(nullptr);
    std::signal(SIGINT, SIG_DFL);
}

bool jsonOutput() {
    return g_json;
}

void setJsonData(const std::string &object) {
    g_jsonData = object;
}

std::string json(const std::string &text) {
    return jsonString(text);
}

int &exitCode() {
    static int code = 0;
    return code;
}

}  // namespace cli

int main(int argc, char **argv) {
    using namespace cli;
    CLI::App app{"padrix: drive a PIN-pad through the padrix library"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("padrix ") + PADRIX_VERSION_STRING +
                                          " (library " + tool::libraryVersion() + ")");
    app.footer(kExitStatusText);
    addCommonOptions(app);
    registerConfig(app);
    registerPorts(app);
    registerDevice(app);
    registerEmv(app);
    registerLink(app);
    registerGetCard(app);
    registerPurse(app);
    registerTrace(app);
    registerPay(app);
#ifdef PADRIX_WITH_REPLAY
    registerReplay(app);
#endif
    prepareTree(&app);

    // The subcommand's callback runs inside parse(), after the common
    // options; with --json its printed lines are gathered into the object.
    StdoutCapture capture;
    app.parse_complete_callback([&app, &capture] {
        g_commandName = commandPath(&app);
        if (g_json) capture.begin();
    });
    int status = kExitSuccess;
    try {
        app.parse(argc, argv);
        status = exitCode();
    } catch (const CLI::Success &e) {
        return app.exit(e);
    } catch (const CLI::RuntimeError &e) {
        status = e.get_exit_code();
    } catch (const CLI::ParseError &e) {
        const std::string captured = capture.end();
        std::fputs(captured.c_str(), stdout);
        app.exit(e);
        return kExitUsage;
    }
    const std::string captured = capture.end();
    if (g_json) {
        emitJson(status, captured);
    } else {
        std::fputs(captured.c_str(), stdout);
    }
    if (status == kExitFailure)
        std::fprintf(stderr, "padrix: error: %s\n", lastErrorLine().c_str());
    return status;
}
