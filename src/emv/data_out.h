// The data objects of the last EMV transaction as the host reads them.
#pragma once

#include <cstdint>

// The tags of the default list: what an authorisation or a clearing message
// carries from the chip.
constexpr int EMV_DEFAULT_TAG_COUNT = 23;
extern const uint16_t awEmvDefaultTags[EMV_DEFAULT_TAG_COUNT];

constexpr int16_t EMV_TAG_LIST_MAX = 512;  // bytes of a host's tag list

// Copies the stored objects of the tags asked for (`tags`: concatenated BER
// tags, `tagsLen` bytes; null or 0: the default list) into `out` as BER-TLV,
// in the order asked (a tag asked twice comes once), skipping tags not in the
// store. *outLen: the capacity
// on entry, the length written on return. 0; PP_E_INVALID_ARG for a null
// *outLen, a negative length or capacity, a
// list above EMV_TAG_LIST_MAX bytes, a null `out` with a capacity, or a
// tag list that does not parse; PP_E_NO_TRANSACTION when no transaction has
// run since the last acquisition began; PP_E_TOO_LONG when the capacity is
// too small (nothing written, *outLen the length needed).
int16_t iEmvGetData(const uint8_t *tags, int16_t tagsLen, uint8_t *out, int16_t *outLen);
