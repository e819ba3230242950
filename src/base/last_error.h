// The last failed call of this process, for PP_pszLastError: every floor
// records the cause it knows when it fails (the port and the system's
// error, the card command and its status word, the SAM step), and the
// export that returns a failure makes the line of it: the call, its
// result, the cause, the configuration file and a trace that could not be
// written. Fixed buffers; one thread at a time, as everywhere.
#pragma once

#include <cstdint>

constexpr int LAST_ERROR_SIZE = 512;
constexpr int LAST_ERROR_CAUSE_SIZE = 256;

// Start of an export. Nested exports (PP_iOpen closing again, PP_iGetCard
// powering the card) count as part of the outermost one.
void vCallBegin();
// End of an export: a failure (result below 0) becomes the last-error line
// under `call`. Returns `result` unchanged.
int16_t iCallEnd(const char *call, int16_t result);

// The cause of the failure under way (printf format), replacing an earlier one.
void vLastErrorCause(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// The cause of a card's or SAM's refusal: the command's first bytes and
// the status word it got.
void vLastErrorCard(const char *who, const uint8_t *command, int commandLen, uint8_t sw1,
                    uint8_t sw2);
// The configuration file read (or that none was found).
void vLastErrorConfig(const char *path, bool found);
// The trace file that could not be opened, with the system's error; a
// null path clears the note (the file opened).
void vLastErrorTrace(const char *path, long osError);

// The last-error line ("" before any failure).
const char *pszLastErrorLine();
