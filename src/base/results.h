// Names and meanings of the library's result codes, for the trace, the
// exports and the tools.
#pragma once

#include <cstdint>

// The name of the result constant (for example "PP_E_TOO_LONG"), or
// "unknown" for a value that is not a result code of the library.
const char *pszResultName(int16_t result);
// "NAME: meaning" ("PP_E_LINK: serial link or transport library failure"),
// or that the value is not a result code; a static buffer that the next
// call overwrites.
const char *pszResultText(int16_t result);
