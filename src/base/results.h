// Short names of the library's result codes, for the trace and the tools.
#pragma once

#include <cstdint>

// The name of the result constant (for example "PP_E_TOO_LONG"), or
// "unknown" for a value that is not a result code of the library.
const char *pszResultName(int16_t result);
