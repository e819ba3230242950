// Scenarios played by the Windows suite through PADRIX.DLL and, for the
// reference, by its Linux host through libpadrix on the same simulated
// PIN-pad. Each one calls the exports only, through a table of their
// addresses, and writes what the host sees as "name=value" lines: the
// Windows suite checks its lines field by field against the Linux ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "padrix.h"

namespace winsuite {

// The exports, as a host program holds them.
struct Api {
    int16_t(PP_API *open)(void);
    int16_t(PP_API *close)(void);
    const char *(PP_API *identification)(void);
    int16_t(PP_API *display)(const char *);
    int16_t(PP_API *getPin)(PPPinRequest *);
    int16_t(PP_API *getCard)(PPCardRequest *);
    int16_t(PP_API *getString)(const char *, int16_t, int16_t, int32_t, PPAbortCallback, char *);
    int16_t(PP_API *waitKey)(int16_t, PPAbortCallback);
    int16_t(PP_API *magCardWait)(int16_t, PPAbortCallback);
    int16_t(PP_API *magCardRead)(int16_t, int16_t, char *);
    int16_t(PP_API *scPower)(int16_t, int16_t);
    int16_t(PP_API *scGetCapabilities)(int16_t, int16_t, int16_t *, uint8_t *);
    int16_t(PP_API *scTransmit)(int16_t, int16_t, const uint8_t *, int16_t *, uint8_t *);
    int16_t(PP_API *removeCard)(const char *, int16_t);
    int16_t(PP_API *vcCheckPurse)(const char *, uint32_t *);
    int16_t(PP_API *vcBlackList)(int16_t *);
    int16_t(PP_API *vcDebit)(PPDebitRequest *);
    int16_t(PP_API *vcShowBalance)(void);
    int16_t(PP_API *vcReadLog)(char *);
    int16_t(PP_API *vcGetCardInfo)(char *, char *);
    int16_t(PP_API *vcGetSamInfo)(char *);
    int16_t(PP_API *vcGetBalance)(uint32_t *);
    int16_t(PP_API *emvSetTransaction)(int16_t, uint32_t, uint32_t, int16_t, int16_t, const char *);
    int16_t(PP_API *emvGetData)(const uint8_t *, int16_t, uint8_t *, int16_t *);
    int16_t(PP_API *emvComplete)(int16_t, const char *, const uint8_t *, int16_t);
};

constexpr int kExportCount = 25;

// Export names with their ordinals, in the order of Api's members.
struct ExportName {
    const char *name;
    int ordinal;
};
extern const ExportName kExports[kExportCount];

// What a scenario saw, in order.
struct Lines {
    std::vector<std::pair<std::string, std::string>> items;
    void put(const std::string &name, const std::string &value) { items.emplace_back(name, value); }
    void put(const std::string &name, long value) { put(name, std::to_string(value)); }
};

using Run = void (*)(const Api &, Lines &);

struct Scenario {
    const char *name;
    const char *what;  // one line for people
    Run run;
    bool compared;  // lines checked against the Linux library's
};

// Every scenario; the host sets the simulated PIN-pad up for each by name.
const std::vector<Scenario> &scenarios();
const Scenario *findScenario(const std::string &name);

// Text of bytes in upper-case hexadecimal.
std::string hex(const uint8_t *bytes, size_t count);
// A text that may hold any byte, as printable characters (others as \xNN).
std::string printable(const char *text, size_t count);

// Scenario settings the host hands to the side that runs it.
inline constexpr const char *kDate = "20260101";
inline constexpr const char *kDebitDate = "20260101120000";

}  // namespace winsuite
