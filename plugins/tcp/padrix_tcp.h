// padrix-tcp: a serial-transport library that carries the PIN-pad's bytes
// over TCP, for PIN-pads behind a serial-to-network converter and for the
// simulator. Name it in [General] HwLib.
//
// Where it connects: the environment variable PADRIX_TCP ("host:port"),
// else [Tcp] Host and Port of PADRIX-TCP.INI in the current directory,
// else 127.0.0.1:7010.
//
// Results: 0 success; -81 no byte within the time-out (iSerialRxBlk);
// -1 not connected; -2 bad argument; -3 connection failed or lost.
#pragma once

#include <stdint.h>

#include "padrix.h"

#ifdef __cplusplus
extern "C" {
#endif

PP_EXPORT int16_t PP_API iSerialOpen(int32_t speed, int32_t format);
PP_EXPORT int16_t PP_API iSerialClose(void);
PP_EXPORT int16_t PP_API iSerialTxBlk(const uint8_t *bytes, int32_t count);
PP_EXPORT int16_t PP_API iSerialRxBlk(int32_t timeoutMs, int32_t count, uint8_t *buffer,
                                      int32_t *received);
PP_EXPORT int16_t PP_API iSerialClear(void);

#ifdef __cplusplus
}
#endif
