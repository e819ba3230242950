// The last failed call of this process and the causes recorded on the way.

#include "base/last_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/results.h"
#include "base/trace.h"
#include "platform/platform.h"

namespace {

constexpr int kConfigSize = 320;
constexpr int kTraceNoteSize = 320;
constexpr int kOsTextSize = 160;
constexpr int kCommandShown = 5;  // class, instruction, P1, P2 and the length

int g_depth = 0;
char g_cause[LAST_ERROR_CAUSE_SIZE];
char g_config[kConfigSize];
char g_traceNote[kTraceNoteSize];
char g_line[LAST_ERROR_SIZE];

}  // namespace

void vCallBegin() {
    if (g_depth++ == 0) g_cause[0] = '\0';
}

int16_t iCallEnd(const char *call, int16_t result) {
    if (g_depth > 0) --g_depth;
    if (g_depth == 0) vTraceFlush();  // every line in the file when the call returns
    if (g_depth != 0 || result >= 0) return result;
    int n = std::snprintf(g_line, sizeof g_line, "%s: %d %s", call != nullptr ? call : "?", result,
                          pszResultText(result));
    const auto add = [&n](const char *text) {
        if (text[0] == '\0' || n < 0 || n >= static_cast<int>(sizeof g_line)) return;
        n += std::snprintf(g_line + n, sizeof g_line - static_cast<size_t>(n), "; %s", text);
    };
    add(g_cause);
    add(g_config);
    add(g_traceNote);
    return result;
}

void vLastErrorCause(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_cause, sizeof g_cause, format, args);
    va_end(args);
}

void vLastErrorCard(const char *who, const uint8_t *command, int commandLen, uint8_t sw1,
                    uint8_t sw2) {
    char hex[3 * kCommandShown + 1] = "";
    int n = 0;
    for (int i = 0; command != nullptr && i < commandLen && i < kCommandShown; ++i) {
        n += std::snprintf(hex + n, sizeof hex - static_cast<size_t>(n), i == 0 ? "%02X" : " %02X",
                           command[i]);
    }
    vLastErrorCause("%s answered %02X %02X to the command %s", who, sw1, sw2, hex);
}

void vLastErrorConfig(const char *path, bool found) {
    std::snprintf(g_config, sizeof g_config, found ? "configuration %s" : "no %s found: defaults",
                  path != nullptr ? path : "");
}

void vLastErrorTrace(const char *path, long osError) {
    if (path == nullptr) {
        g_traceNote[0] = '\0';
        return;
    }
    char os[kOsTextSize];
    plat::osErrorText(osError, os, sizeof os);
    std::snprintf(g_traceNote, sizeof g_traceNote, "trace file %s cannot be written: %s", path, os);
}

const char *pszLastErrorLine() {
    return g_line;
}
