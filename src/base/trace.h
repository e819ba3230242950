// The trace log: opened, appended to and closed for every write; silent
// when [Debug] FileName is empty or the file cannot be opened.
#pragma once

#include <cstdint>

// "\n\n%s": a blank line, then the text.
void iTraceText(const char *text);
// " (%ld)": the number on the current line.
void iTraceNumber(long number);
// "\n%s >>" and " %02X" per byte.
void iTraceHex(const char *label, const uint8_t *bytes, int count);
