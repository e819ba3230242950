// Trace log writer. Each line opens, appends to and closes the file, so the
// log is complete after every write and can be rotated between writes.

#include "base/trace.h"

#include <cstdio>
#include <cstring>

#include "base/config.h"
#include "platform/platform.h"

namespace {

bool tracing() {
    return g_settings.traceFile[0] != '\0';
}

void write(const char *text) {
    (void)plat::appendText(g_settings.traceFile, text);
}

}  // namespace

void iTraceText(const char *text) {
    if (!tracing()) return;
    // The text is cut rather than the line lost when it is very long.
    char line[512];
    std::snprintf(line, sizeof line, "\n\n%s", text != nullptr ? text : "");
    write(line);
}

void iTraceNumber(long number) {
    if (!tracing()) return;
    char line[32];
    std::snprintf(line, sizeof line, " (%ld)", number);
    write(line);
}

void iTraceHex(const char *label, const uint8_t *bytes, int count) {
    if (!tracing()) return;
    // Label line plus three characters per byte; responses are at most a
    // few hundred bytes, but the buffer is sized for the largest count.
    constexpr int kMaxBytes = 1024;
    char line[64 + 3 * kMaxBytes + 1];
    int n = std::snprintf(line, sizeof line, "\n%.60s >>", label != nullptr ? label : "");
    if (count > kMaxBytes) count = kMaxBytes;
    // " %02X" per byte, without a formatted print for each.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < count && bytes != nullptr; ++i) {
        line[n++] = ' ';
        line[n++] = kDigits[bytes[i] >> 4];
        line[n++] = kDigits[bytes[i] & 0x0F];
    }
    line[n] = '\0';
    write(line);
}
