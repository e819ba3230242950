// The platform layer of the fuzz builds (see fake_line.h).
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "fake_line.h"
#include "platform/platform.h"

namespace plat_real {
// The functions in plat forward to these real ones: profile reads when the cache is off or has no
// entry, file reads when the path is not the one held in memory.
size_t profileString(const char *section, const char *key, const char *def, char *out, size_t size,
                     const char *file);
int32_t profileInt(const char *section, const char *key, int32_t def, const char *file);
bool fileExists(const char *path);
const char *profileDirectory();
void currentDirPath(const char *name, char *out, size_t size);
long readFileBytes(const char *path, uint8_t *out, size_t size);
long lastOsError();
}  // namespace plat_real

namespace {

constexpr plat::SerialHandle kLineHandle = 7;
constexpr uint64_t kDefaultBudgetMs = 4ull * 3600 * 1000;
constexpr size_t kTraceKeep = 1 << 20;          // bytes of trace kept per run
constexpr uint32_t kEpochSeconds = 1735732800;  // 2025-01-01 12:00 UTC
constexpr uint32_t kByteWireUs = 521;           // ten bits at 19200 bits per second

std::deque<uint8_t> g_in;
fuzzline::WriteSink g_sink = nullptr;
bool g_purgeKeeps = false;
bool g_open = false;
uint64_t g_now = 0;
uint32_t g_nowUs = 0;  // below the millisecond
// A point on the virtual clock, not a duration: whoever sets it adds g_now first.
uint64_t g_budget = kDefaultBudgetMs;
std::string g_trace;
std::string g_memoryPath;
std::vector<uint8_t> g_memoryFile;
const fuzzline::DriverSymbol *g_symbols = nullptr;
size_t g_symbolCount = 0;
int g_driverLoads = 0;
int g_driverTag = 0;  // its address is the driver's handle
bool g_cacheOn = false;
std::map<std::string, std::string> g_profileCache;

// Each part ends with a zero byte, so "ab","c" and "a","bc" give different keys. A null pointer
// gets a marker of its own and is not mixed up with an empty string, and the kind keeps text and
// number lookups apart.
std::string cacheKey(char kind, const char *a, const char *b, const char *c, const char *d,
                     size_t size) {
    std::string k(1, kind);
    for (const char *p : {a, b, c, d}) {
        k += p != nullptr ? p : "\x01null";
        k += '\0';
    }
    k += std::to_string(size);
    return k;
}

bool lineGone() {
    return g_now >= g_budget;
}

}  // namespace

namespace fuzzline {

// The clock itself runs on, so the budget is counted from now: at g_now = 5000 the line goes at
// 14405000. The open flag, the memory file, the driver table and its load count, and the profile
// cache also stay as they are.
void reset() {
    g_in.clear();
    g_purgeKeeps = false;
    g_budget = g_now + kDefaultBudgetMs;
    g_trace.clear();
}
void setSink(WriteSink sink) {
    g_sink = sink;
}
void deliver(const uint8_t *bytes, size_t len) {
    g_in.insert(g_in.end(), bytes, bytes + len);
}
size_t pending() {
    return g_in.size();
}
void setPurgeKeeps(bool keep) {
    g_purgeKeeps = keep;
}
uint64_t nowMs() {
    return g_now;
}
// Call this after reset(), which puts the default budget back.
void setBudgetMs(uint64_t ms) {
    g_budget = g_now + ms;
}
bool budgetSpent() {
    return lineGone();
}
const std::string &trace() {
    return g_trace;
}
// Holds one file at a time, as a copy; a second call replaces the first.
void setMemoryFile(const char *path, const uint8_t *bytes, size_t len) {
    g_memoryPath = path != nullptr ? path : "";
    g_memoryFile.assign(bytes, bytes + len);
}
void setProfileCache(bool on) {
    g_cacheOn = on;
    // Cleared on switching either way, so turning the cache on starts without answers from an
    // earlier period.
    g_profileCache.clear();
}
void forgetProfileCache() {
    g_profileCache.clear();
}
void setDriverSymbols(const DriverSymbol *symbols, size_t count) {
    // Only the pointer is kept: the table must outlive every later libSymbol() call.
    g_symbols = symbols;
    g_symbolCount = count;
}
int driverLoads() {
    return g_driverLoads;
}

}  // namespace fuzzline

namespace plat {

int serialOpen(const char *, int, const SerialFormat &, SerialHandle *out) {
    if (out == nullptr) return PLAT_E_OPEN;
    if (g_open) return PLAT_E_OPEN;  // a second open of the same port
    g_open = true;
    *out = kLineHandle;
    return PLAT_OK;
}

int serialClose(SerialHandle h) {
    if (h != kLineHandle || !g_open) return PLAT_E_HANDLE;
    g_open = false;
    return PLAT_OK;
}

int serialWrite(SerialHandle h, const uint8_t *data, size_t len) {
    if (h != kLineHandle || !g_open || lineGone()) return PLAT_E_HANDLE;
    // 19200 bits per second, ten bits a byte.
    g_now += len / 2;
    // The sink runs inside the write, so an answer it delivers is already queued when the library
    // makes its next read.
    if (g_sink != nullptr) g_sink(data, len);
    return PLAT_OK;
}

int serialReadByte(SerialHandle h, uint32_t timeoutMs, uint8_t *out) {
    if (h != kLineHandle || !g_open || lineGone()) return PLAT_E_HANDLE;
    if (g_in.empty()) {
        // Nothing can arrive while the library waits, since answers are queued during writes. The
        // whole time-out therefore passes at once, and repeated time-outs bring the clock to the
        // budget.
        g_now += timeoutMs;
        return PLAT_E_TIMEOUT;
    }
    // Every byte received costs its wire time: a PIN-pad that trickles
    // bytes moves the clock, as it does a real one.
    g_nowUs += kByteWireUs;
    g_now += g_nowUs / 1000;
    g_nowUs %= 1000;
    *out = g_in.front();
    g_in.pop_front();
    return PLAT_OK;
}

int serialPurge(SerialHandle h) {
    if (h != kLineHandle || !g_open) return PLAT_E_HANDLE;
    if (!g_purgeKeeps) g_in.clear();
    return PLAT_OK;
}

size_t profileString(const char *section, const char *key, const char *def, char *out, size_t size,
                     const char *file) {
    // Without a buffer there is no text to keep, so such calls go straight to the real reader.
    if (!g_cacheOn || out == nullptr || size == 0) {
        return plat_real::profileString(section, key, def, out, size, file);
    }
    const std::string k = cacheKey('s', section, key, def, file, size);
    auto it = g_profileCache.find(k);
    if (it == g_profileCache.end()) {
        std::vector<char> buf(size);
        plat_real::profileString(section, key, def, buf.data(), size, file);
        it = g_profileCache.emplace(k, std::string(buf.data())).first;
    }
    // The size is part of the key, so a kept text was read through a buffer as large as the
    // caller's. It fits with its terminator as long as the real reader terminates within that
    // size.
    std::memcpy(out, it->second.c_str(), it->second.size() + 1);
    return it->second.size();
}
int32_t profileInt(const char *section, const char *key, int32_t def, const char *file) {
    if (!g_cacheOn) return plat_real::profileInt(section, key, def, file);
    const std::string d = std::to_string(def);
    // The default is part of the key, because a missing entry answers with it and two callers may
    // pass different ones.
    const std::string k = cacheKey('i', section, key, d.c_str(), file, 0);
    auto it = g_profileCache.find(k);
    if (it == g_profileCache.end()) {
        it = g_profileCache
                 .emplace(k, std::to_string(plat_real::profileInt(section, key, def, file)))
                 .first;
    }
    return static_cast<int32_t>(std::stol(it->second));
}
bool fileExists(const char *path) {
    return plat_real::fileExists(path);
}
const char *profileDirectory() {
    return plat_real::profileDirectory();
}
void currentDirPath(const char *name, char *out, size_t size) {
    plat_real::currentDirPath(name, out, size);
}

LibHandle libLoad(const char *path) {
    // Any other name fails to load, so no real library enters the process.
    if (path == nullptr || std::strcmp(path, fuzzline::kDriverName) != 0) return nullptr;
    ++g_driverLoads;
    return &g_driverTag;
}
void *libSymbol(LibHandle lib, const char *name) {
    if (lib != &g_driverTag || name == nullptr) return nullptr;
    // The table is read at each lookup, so a new table also serves a handle loaded earlier. With
    // duplicate names the first entry wins.
    for (size_t i = 0; i < g_symbolCount; ++i) {
        if (std::strcmp(g_symbols[i].name, name) == 0) return g_symbols[i].address;
    }
    return nullptr;
}
void libUnload(LibHandle lib) {
    if (lib == &g_driverTag) --g_driverLoads;
}

void sleepMs(uint32_t ms) {
    // Sleeping uses up the budget too, but it shows only at the next serial read or write.
    g_now += ms;
}
uint32_t tickMs() {
    return static_cast<uint32_t>(g_now);
}
uint32_t timeSeconds() {
    return kEpochSeconds + static_cast<uint32_t>(g_now / 1000);
}

// A fixed clock and a fixed random source keep every run of an input the same.
bool localDateTime(DateTime *out) {
    *out = DateTime{2026, 1, 1, 12, 0, static_cast<int>(g_now / 1000 % 60)};
    return true;
}
int randomBytes(uint8_t *out, size_t len) {
    // The pattern starts A5, A4, A7, A6 and repeats every 256 bytes.
    for (size_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(0xA5 ^ i);
    return PLAT_OK;
}
// The fixed source stays: the field replay's stand-in is not used here.
void setRandomFill(RandomFill) {}

bool appendText(const char *, const char *text) {
    if (text == nullptr) return false;
    // The limit is tested before appending, so the last text may run past it. Later texts are
    // dropped, yet the caller is still told they were written.
    if (g_trace.size() < kTraceKeep) g_trace.append(text);
    return true;
}

long readFileBytes(const char *path, uint8_t *out, size_t size) {
    if (path != nullptr && !g_memoryPath.empty() && g_memoryPath == path) {
        // A file longer than the buffer is cut, and the count returned is that of the bytes
        // copied.
        const size_t n = g_memoryFile.size() < size ? g_memoryFile.size() : size;
        if (n > 0) std::memcpy(out, g_memoryFile.data(), n);
        return static_cast<long>(n);
    }
    return plat_real::readFileBytes(path, out, size);
}

long lastOsError() {
    return plat_real::lastOsError();
}

}  // namespace plat
