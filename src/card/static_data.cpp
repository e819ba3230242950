/*
 * Gathers records in one process-wide buffer, appending at the fill count; clearing resets only
 * that count, so bytes beyond it are left over and meaningless.
 */
#include "card/static_data.h"

#include <cstring>

uint8_t g_abStaticData[STATIC_DATA_MAX] = {};
int16_t g_iStaticDataLen = 0;

void vStaticDataClear() {
    g_iStaticDataLen = 0;
}

bool bStaticDataAppend(const uint8_t *bytes, int count) {
    if (count < 0 || count > STATIC_DATA_MAX - g_iStaticDataLen) return false;
    if (count > 0)
        std::memcpy(g_abStaticData + g_iStaticDataLen, bytes, static_cast<size_t>(count));
    g_iStaticDataLen = static_cast<int16_t>(g_iStaticDataLen + count);
    return true;
}
