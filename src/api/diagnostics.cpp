// PP_pszResultText and PP_pszLastError: what a result code means and why
// the last failed call failed. Neither fails nor changes any state.

#include "base/last_error.h"
#include "base/results.h"
#include "padrix.h"

extern "C" const char *PP_API PP_pszResultText(int16_t iResult) {
    return pszResultText(iResult);
}

extern "C" const char *PP_API PP_pszLastError(void) {
    return pszLastErrorLine();
}
