// The fuzz targets' stand-in for the operating system: the serial line is a
// byte queue in the process, time is a virtual clock that sleeping and
// waiting advance at once, the trace is kept in memory and the back-office
// driver is a table of functions of the harness. Profile files and other
// files are the real platform's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzline {

// Receives every byte the library writes to the line; it answers by calling
// deliver(). Null: the written bytes are dropped.
using WriteSink = void (*)(const uint8_t *bytes, size_t len);

// Forgets what is queued, the trace and the clock's budget; keeps the sink.
void reset();
void setSink(WriteSink sink);
// Bytes the library reads next from the line.
void deliver(const uint8_t *bytes, size_t len);
size_t pending();
// When set, a purge of the line does not drop queued bytes (the queue then
// stands for bytes still on their way).
void setPurgeKeeps(bool keep);

// Virtual milliseconds since the start; a run that waits longer than the
// budget finds the line gone (the device unplugged), so that no input makes
// a target wait for ever.
uint64_t nowMs();
void setBudgetMs(uint64_t ms);
// True once a run has used up its budget: it would have waited for ever.
bool budgetSpent();

// Everything the library wrote to the trace since reset().
const std::string &trace();

// Files served from memory instead of the disk (readFileBytes), by exact
// path; an empty path forgets the file.
void setMemoryFile(const char *path, const uint8_t *bytes, size_t len);

// When on, answers of the profile reader are kept by file, section, key,
// default and size (the files must not change while it is on; writing a
// file through the session forgets them). Off by default.
void setProfileCache(bool on);
void forgetProfileCache();

// The back-office driver: libLoad of this name gives a handle whose symbols
// are looked up in the table set here.
constexpr const char *kDriverName = "fuzz-vcb-driver";
struct DriverSymbol {
    const char *name;
    void *address;
};
void setDriverSymbols(const DriverSymbol *symbols, size_t count);
// Loads minus unloads of the driver (0 after a clean close).
int driverLoads();

}  // namespace fuzzline
