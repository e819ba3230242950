// The purse back-office driver: an outside library named by [VCB] Driver32
// of PURSE.INI, loaded on first use and released by PP_iClose. Of its
// functions the library calls only VCB_iReadParameter and VCB_iGetMode; the
// other names are resolved and kept, a missing one is no failure.
#pragma once

#include <cstdint>

#include "padrix.h"

constexpr int VCB_PATH_SIZE = 260;      // [VCB] Driver32
constexpr int VCB_FUNCTION_COUNT = 18;  // names resolved at load

// The driver's functions that the library calls.
using VcbReadParameterFn = int16_t(PP_API *)(int16_t id, int16_t index, int16_t size,
                                             uint8_t *buffer);
using VcbGetModeFn = int16_t(PP_API *)(void);

// The names resolved at load, in this order.
extern const char *const apszVcbFunctionNames[VCB_FUNCTION_COUNT];

// Loads the driver when it is not loaded yet: 0 when it is loaded,
// PP_E_VCB_NOT_LOADED when PURSE.INI names none or the load failed (the next
// call tries again).
int16_t iVcbLoad();

// Frees the driver and forgets its functions; nothing when none is loaded.
void vVcbUnload();

// True while a driver is loaded; the address of function `i` of
// apszVcbFunctionNames (null when the driver lacks it or none is loaded).
bool bVcbLoaded();
void *pVcbFunction(int i);

// Loads the driver if needed and reads one parameter into `buffer` (at most
// `size` bytes): PP_E_VCB_NOT_LOADED without a driver, PP_E_VCB_NO_FUNCTION
// when it has no VCB_iReadParameter, else that function's result (0: the
// buffer holds the parameter). The four arguments are passed unchanged; a
// driver takes only the low byte of the index.
int16_t iVcbReadParameter(int16_t id, int16_t index, int16_t size, uint8_t *buffer);

// Loads the driver if needed: VCB_iGetMode's value, or 0 without a driver or
// without that function.
int16_t iVcbGetMode();
