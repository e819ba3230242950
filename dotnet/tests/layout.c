/* The sizes and offsets of the host records as padrix.h declares them, for
 * the target this file is compiled for: one 32-bit number each, in a section
 * of its own (.pplay) that the build copies out of the object file with
 * objcopy, so that the layouts of the Windows targets are known without
 * running anything there. Order: the count of the numbers that follow (a
 * section may be padded), then for each record its size and the offset of
 * every field in the header's order. */
#include <stddef.h>
#include <stdint.h>

#include "padrix.h"

#define CARD_FIELDS(T)                                                                 \
    sizeof(T), offsetof(T, wVersion), offsetof(T, iTimeout), offsetof(T, pfnAbort),    \
        offsetof(T, iAppType), offsetof(T, pszDate), offsetof(T, pszTrack1),           \
        offsetof(T, pszTrack2), offsetof(T, pszPan), offsetof(T, pszName),             \
        offsetof(T, pszTrack1Disc), offsetof(T, iCardType), offsetof(T, wVerifyFlags), \
        offsetof(T, wAppCode), offsetof(T, bPurseByte)

#define LAYOUT_COUNT (2 * 15 + 2 * 10 + 11)

const int32_t padrix_layout[] __attribute__((section(".pplay"), used)) = {
    LAYOUT_COUNT,
    CARD_FIELDS(PPCardRequest),
    CARD_FIELDS(PPCardRequestPacked),
    sizeof(PPPinRequest),
    offsetof(PPPinRequest, wVersion),
    offsetof(PPPinRequest, iTimeout),
    offsetof(PPPinRequest, pszPrompt),
    offsetof(PPPinRequest, pfnAbort),
    offsetof(PPPinRequest, pszPan),
    offsetof(PPPinRequest, pReserved),
    offsetof(PPPinRequest, wKeyIndex),
    offsetof(PPPinRequest, pbKeyData),
    offsetof(PPPinRequest, pbPinBlock),
    sizeof(PPPinRequestPacked),
    offsetof(PPPinRequestPacked, wVersion),
    offsetof(PPPinRequestPacked, pszPrompt),
    offsetof(PPPinRequestPacked, iTimeout),
    offsetof(PPPinRequestPacked, pfnAbort),
    offsetof(PPPinRequestPacked, pszPan),
    offsetof(PPPinRequestPacked, pReserved),
    offsetof(PPPinRequestPacked, wKeyIndex),
    offsetof(PPPinRequestPacked, pbKeyData),
    offsetof(PPPinRequestPacked, pbPinBlock),
    sizeof(PPDebitRequest),
    offsetof(PPDebitRequest, wSize),
    offsetof(PPDebitRequest, iTimeout),
    offsetof(PPDebitRequest, pfnAbort),
    offsetof(PPDebitRequest, ulAmount),
    offsetof(PPDebitRequest, wTerminal),
    offsetof(PPDebitRequest, pszDate),
    offsetof(PPDebitRequest, pbRecord),
    offsetof(PPDebitRequest, wSignature),
    offsetof(PPDebitRequest, wCompletion),
    offsetof(PPDebitRequest, ulReserved),
};

_Static_assert(sizeof padrix_layout / sizeof padrix_layout[0] == LAYOUT_COUNT + 1,
               "the count matches the numbers");
