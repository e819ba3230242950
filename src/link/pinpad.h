// The PIN-pad frame protocol: one request frame answered by ACK or by a
// response frame, with the retries and the status-value mapping.
#pragma once

#include <cstdint>

#include "padrix.h"

constexpr uint8_t PP_STX = 0x02;
constexpr uint8_t PP_ETX = 0x03;
constexpr uint8_t PP_ACK = 0x06;
constexpr uint8_t PP_NAK = 0x15;

constexpr uint16_t PP_RSP_STATUS = 0x9000;
constexpr uint32_t PP_WAIT_FOREVER_MS = 0x7FFFFFFF;
constexpr int PP_FRAME_DATA_MAX = 300;  // request data bytes accepted by iPinpadCommand
// A response frame must end within its wire time at the line speed (10 bits
// a byte) plus this margin, counted from its STX.
constexpr uint32_t PP_FRAME_MARGIN_MS = 500;

// Sends command `cmd` (0: receive only) with `dataLen` bytes and waits for
// ACK (expected 0) or response `expected` with at most `capacity` bytes.
int16_t iPinpadCommand(uint16_t cmd, int dataLen, const uint8_t *data, uint32_t timeoutMs,
                       uint16_t expected, int capacity, int *respLen, uint8_t *resp,
                       PPAbortCallback abort);
// One byte within timeoutMs, polled in 200 ms slices with the callback:
// 0, -3, -11 or -9999.
int16_t iPinpadWaitByte(uint32_t timeoutMs, uint8_t *out, PPAbortCallback abort);
// Maps a status value of a 0x9000 report to a result code.
int16_t iPinpadStatusResult(uint16_t status);
