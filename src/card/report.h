// The card-data report: the host's record outputs of a chip card filled from
// the transaction data store (track-2 equivalent data, PAN, cardholder name,
// track-1 discretionary data), with the expiry test of the configuration.
#pragma once

#include <cstdint>

#include "padrix.h"

constexpr int REPORT_TRACK2_DIGITS_MAX = 39;  // characters taken of tag 57
constexpr int REPORT_NAME_MAX = 30;           // bytes of tag 5F20
constexpr int REPORT_TRACK1_DISC_MAX = 60;    // bytes of tag 9F1F
constexpr int REPORT_PAN_BYTES_MAX = 10;      // tag 5A
constexpr int REPORT_PAN_DIGITS_MAX = 19;

// Fills the record's track-2, name and track-1 discretionary outputs (those
// given) from tags 57, 5F20 and 9F1F. `withPan`: the PAN output gets the
// leading digits of tag 5A, or of the track-2 data when the card has no 5A.
// `withExpiryCheck`: with [General] VerifyExp on, a transaction date in the
// record and an expiry in the track-2 data, a transaction month after the
// expiry month gives PP_E_EXPIRED. PP_E_DATA_OBJECT when 5A is longer than
// 10 bytes. The outputs are written before either failure is known; the
// caller empties them on failure.
int16_t iCardDataReport(PPCardRequest *req, bool withPan, bool withExpiryCheck);
