// Trace log writer. The file is opened at the first line of a connection
// and kept open until PP_iClose (or the next entry line of a long call,
// which opens it anew, so that another program may move it between
// calls). Each line goes to the system in one write; a card exchange's
// lines wait until the library has sent its next command to the PIN-pad
// (or the export ends), so that the writing stays off the time between an
// answer and the next request. Nothing is held while the library waits or
// between calls: a crash of the host loses no line. Card data are masked unless [Debug]
// CardData=clear; at [Debug] MaxSize (kilobytes) the file becomes <name>.1 and a new one is begun.

#include "base/trace.h"

#include <cstdio>
#include <cstring>

#include "base/config.h"
#include "base/last_error.h"
#include "base/trace_mask.h"
#include "platform/platform.h"

namespace {

constexpr char kRotatedSuffix[] = ".1";
constexpr char kClearWarning[] =
    "\n\n*** CardData=clear: this trace holds card numbers, track data and cardholder names "
    "in the clear; keep it out of the field";
constexpr int kHexBytesMax = 1024;
constexpr int kLabelMax = 60;
constexpr int kTextMax = 512;
constexpr size_t kPendingMax = 8192;

struct TraceFile {
    plat::LogHandle handle = plat::kNoLog;
    long size = 0;        // bytes in the file, those still pending included
    bool failed = false;  // the file could not be opened: skipped until the next open
};

TraceFile g_trace;
// Card exchanges traced since the library last wrote to the PIN-pad:
// written out as it begins to wait for an answer (vTraceFlush), before any
// other line, when they fill the buffer and at the end of every export, so
// none is kept across a wait or a call.
char g_pending[kPendingMax + 1];  // and the terminating zero
size_t g_pendingLen = 0;

bool tracing() {
    return g_settings.traceFile[0] != '\0';
}

long maxBytes() {
    return static_cast<long>(g_settings.traceMaxKb) * 1024;
}

void writeNow(const char *text, size_t len) {
    long grown = 0;
    (void)plat::logWrite(g_trace.handle, text, len, &grown);
    g_trace.size += grown - static_cast<long>(len);  // line ends the platform widened
}

bool openFile(bool connection = false);

void flushPending() {
    if (g_pendingLen == 0) return;
    if (g_trace.handle != plat::kNoLog &&
        !plat::logIsCurrent(g_trace.handle, g_settings.traceFile)) {
        plat::logClose(g_trace.handle);
        g_trace.handle = plat::kNoLog;
        if (!g_trace.failed) (void)openFile();
    }
    if (g_trace.handle != plat::kNoLog) writeNow(g_pending, g_pendingLen);
    g_pendingLen = 0;
}

// Keeps `len` bytes for the file (counted in its size at once).
void put(const char *text, size_t len) {
    g_trace.size += static_cast<long>(len);
    if (g_pendingLen + len > kPendingMax) flushPending();
    if (len > kPendingMax) {
        writeNow(text, len);
        return;
    }
    std::memcpy(g_pending + g_pendingLen, text, len);
    g_pendingLen += len;
    g_pending[g_pendingLen] = '\0';
}

// Opens the file; with CardData=clear a new file, and the first stretch of
// each connection, begin with the warning.
bool openFile(bool connection) {
    long size = 0;
    if (plat::logOpen(g_settings.traceFile, &g_trace.handle, &size) != plat::PLAT_OK) {
        g_trace.failed = true;
        vLastErrorTrace(g_settings.traceFile, plat::lastOsError());
        return false;
    }
    g_trace.size = size;
    vLastErrorTrace(nullptr, 0);
    if (g_settings.traceClear && (connection || size == 0)) {
        g_trace.size += static_cast<long>(sizeof kClearWarning - 1);
        writeNow(kClearWarning, sizeof kClearWarning - 1);
    }
    return true;
}

// The file as it should be for a line of `len` bytes: open, and renamed
// to <name>.1 first when the line would take it past the limit.
bool ready(size_t len) {
    // Removed or moved away by another program: a new file is begun (the
    // lines still pending go to it).
    if (g_trace.handle != plat::kNoLog &&
        !plat::logIsCurrent(g_trace.handle, g_settings.traceFile)) {
        plat::logClose(g_trace.handle);
        g_trace.handle = plat::kNoLog;
    }
    if (g_trace.handle == plat::kNoLog && (g_trace.failed || !openFile())) return false;
    if (g_trace.size > 0 && g_trace.size + static_cast<long>(len) > maxBytes()) {
        flushPending();
        plat::logClose(g_trace.handle);
        g_trace.handle = plat::kNoLog;
        char rotated[CFG_TRACE_SIZE + sizeof kRotatedSuffix];
        std::snprintf(rotated, sizeof rotated, "%s%s", g_settings.traceFile, kRotatedSuffix);
        (void)plat::fileRename(g_settings.traceFile, rotated);
        if (!openFile()) return false;
    }
    return true;
}

// A line written at once (after the lines still pending, to keep the order).
void write(const char *text, size_t len) {
    if (!ready(len)) return;
    flushPending();
    g_trace.size += static_cast<long>(len);
    writeNow(text, len);
}

// A line that may wait for the next flush: the card exchanges, the one
// line written between an answer and the next request.
void writeLater(const char *text, size_t len) {
    if (ready(len)) put(text, len);
}

}  // namespace

void iTraceText(const char *text) {
    if (!tracing()) return;
    // The text is cut rather than the line lost when it is very long.
    char line[kTextMax];
    const int n = std::snprintf(line, sizeof line, "\n\n%s", text != nullptr ? text : "");
    write(line, n < static_cast<int>(sizeof line) ? static_cast<size_t>(n) : sizeof line - 1);
}

void iTraceNumber(long number) {
    if (!tracing()) return;
    char line[32];
    const int n = std::snprintf(line, sizeof line, " (%ld)", number);
    write(line, static_cast<size_t>(n));
}

// Appends "\n<label> >> XX XX ..." for `count` bytes (masked as the label
// says) to `line` at `n`; returns the new length.
static int formatHex(char *line, int n, const char *label, const uint8_t *bytes, int count) {
    if (count > kHexBytesMax) count = kHexBytesMax;
    if (bytes == nullptr || count < 0) count = 0;
    uint8_t shown[kHexBytesMax];
    if (count > 0) std::memcpy(shown, bytes, static_cast<size_t>(count));
    if (!g_settings.traceClear && label != nullptr) {
        if (std::strcmp(label, "Rsp") == 0) vTraceMask(TraceMaskKind::Answer, shown, count);
        if (std::strcmp(label, "Cmd") == 0) vTraceMask(TraceMaskKind::Command, shown, count);
    }
    n += std::snprintf(line + n, kLabelMax + 5, "\n%.60s >>", label != nullptr ? label : "");
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < count; ++i) {
        line[n++] = ' ';
        line[n++] = kDigits[shown[i] >> 4];
        line[n++] = kDigits[shown[i] & 0x0F];
    }
    line[n] = '\0';
    return n;
}

constexpr int kHexLineMax = kLabelMax + 5 + 3 * kHexBytesMax;

void iTraceHex(const char *label, const uint8_t *bytes, int count) {
    if (!tracing()) return;
    char line[kHexLineMax + 1];
    const int n = formatHex(line, 0, label, bytes, count);
    write(line, static_cast<size_t>(n));
}

void vTraceExchange(int slot, const uint8_t *cmd, int cmdCount, const uint8_t *rsp, int rspCount) {
    if (!tracing()) return;
    // The three lines in one write.
    char text[32 + 2 * kHexLineMax + 1];
    int n = std::snprintf(text, 32, "\n\nEXCHANGE (%d)", slot);
    n = formatHex(text, n, "Cmd", cmd, cmdCount);
    n = formatHex(text, n, "Rsp", rsp, rspCount);
    writeLater(text, static_cast<size_t>(n));
}

void vTraceCallEntry(const char *name) {
    if (!tracing()) return;
    // Opened anew at each long call: the file may have been moved since.
    vTraceClose();
    char when[24];
    plat::localTimeText(when, sizeof when);
    char line[128];
    const int n = std::snprintf(line, sizeof line, "\n\n\n\n>>>>>>>>>>>>>>>>>> %.40s %s",
                                name != nullptr ? name : "", when);
    write(line, static_cast<size_t>(n));
}

void vTraceConceal(const uint8_t *bytes, int count) {
    if (tracing() && !g_settings.traceClear) vTraceMaskLearn(bytes, count);
}

void vTraceForgetCard() {
    vTraceMaskForget();
}

void vTraceOpen() {
    if (tracing() && g_trace.handle == plat::kNoLog && !g_trace.failed) (void)openFile(true);
}

void vTraceFlush() {
    flushPending();
}

void vTraceClose() {
    flushPending();
    if (g_trace.handle != plat::kNoLog) plat::logClose(g_trace.handle);
    g_trace = TraceFile{};
}
