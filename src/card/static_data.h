// The static data to be authenticated: the records that the AFL marks for
// offline data authentication, collected while the application is read and
// verified by static data authentication afterwards.
#pragma once

#include <cstdint>

constexpr int STATIC_DATA_MAX = 500;

extern uint8_t g_abStaticData[STATIC_DATA_MAX];
extern int16_t g_iStaticDataLen;

// Empties the buffer.
void vStaticDataClear();
// Appends bytes; false (nothing appended) when the total would exceed
// STATIC_DATA_MAX.
bool bStaticDataAppend(const uint8_t *bytes, int count);
