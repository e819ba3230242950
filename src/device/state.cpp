/*
 * Holds the shared key, stripe and slot state; a reset zeroes counts, not buffer bytes.
 */
#include "device/device.h"

uint8_t g_abKeyBuffer[KEY_BUFFER_MAX + 1] = {};
int32_t g_iKeyPos = 0;
uint8_t g_abStripe[STRIPE_BUFFER_MAX] = {};
int32_t g_iStripeLen = 0;
SlotState g_aSlots[2] = {};

void vDeviceResetOnOpen() {
    g_aSlots[0].count = 0;
    g_aSlots[1].count = 0;
    g_iStripeLen = 0;
}
