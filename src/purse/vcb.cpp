// The back-office driver's loading and the two calls the library makes.
#include "purse/vcb.h"

#include "platform/platform.h"

const char *const apszVcbFunctionNames[VCB_FUNCTION_COUNT] = {
    "VCB_iWriteParameter",  "VCB_iReadParameter",   "VCB_iClearParameters", "VCB_iGetMode",
    "VCB_iReadParamOper",   "VCB_iChangeParamOper", "VCB_iBlackListClear",  "VCB_iBlackListInsert",
    "VCB_iBlackListRemove", "VCB_iBlackListSearch", "VCB_iBlackListInfo",   "VCB_iBatchClear",
    "VCB_iBatchStore",      "VCB_iBatchRetrieve",   "VCB_iBatchInfo",       "VCB_iBatchNextTrNo",
    "VCB_iBatchClose",      "VCB_iBatchOpen",
};

namespace {

constexpr const char *PURSE_INI = "PURSE.INI";
constexpr const char *SECTION = "VCB";
constexpr const char *KEY_DRIVER = "Driver32";
// Indexes into apszVcbFunctionNames, counted from 0: entry 1 is VCB_iReadParameter and entry 3
// VCB_iGetMode. Reordering the names without these would call the wrong function.
constexpr int FN_READ_PARAMETER = 1;
constexpr int FN_GET_MODE = 3;

plat::LibHandle g_hVcb = nullptr;
void *g_apVcbFunctions[VCB_FUNCTION_COUNT] = {};

}  // namespace

int16_t iVcbLoad() {
    // The handle alone tells whether a driver is loaded. A failed attempt leaves it null, so
    // PURSE.INI is read again on the next call.
    if (g_hVcb != nullptr) return PP_OK;
    char path[VCB_PATH_SIZE];
    plat::profileString(SECTION, KEY_DRIVER, "", path, sizeof path, PURSE_INI);
    if (path[0] == '\0') return PP_E_VCB_NOT_LOADED;
    g_hVcb = plat::libLoad(path);
    if (g_hVcb == nullptr) return PP_E_VCB_NOT_LOADED;
    for (int i = 0; i < VCB_FUNCTION_COUNT; ++i) {
        g_apVcbFunctions[i] = plat::libSymbol(g_hVcb, apszVcbFunctionNames[i]);
    }
    return PP_OK;
}

void vVcbUnload() {
    if (g_hVcb != nullptr) plat::libUnload(g_hVcb);
    g_hVcb = nullptr;
    // These addresses point into the library just freed; clearing them makes pVcbFunction answer
    // null instead of a dangling address.
    for (void *&fn : g_apVcbFunctions) fn = nullptr;
}

bool bVcbLoaded() {
    return g_hVcb != nullptr;
}

void *pVcbFunction(int i) {
    if (i < 0 || i >= VCB_FUNCTION_COUNT) return nullptr;
    return g_apVcbFunctions[i];
}

int16_t iVcbReadParameter(int16_t id, int16_t index, int16_t size, uint8_t *buffer) {
    if (iVcbLoad() != PP_OK) return PP_E_VCB_NOT_LOADED;
    void *fn = g_apVcbFunctions[FN_READ_PARAMETER];
    if (fn == nullptr) return PP_E_VCB_NO_FUNCTION;
    // The cast must match the driver's real signature and its PP_API calling convention, since
    // nothing checks either at run time.
    return reinterpret_cast<VcbReadParameterFn>(fn)(id, index, size, buffer);
}

int16_t iVcbGetMode() {
    // A load failure is folded into 0, so a caller cannot tell it from a driver whose mode is 0.
    if (iVcbLoad() != PP_OK) return 0;
    void *fn = g_apVcbFunctions[FN_GET_MODE];
    if (fn == nullptr) return 0;
    return reinterpret_cast<VcbGetModeFn>(fn)();
}
