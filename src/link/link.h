// The serial line to the PIN-pad: a COM port through the platform layer, or
// the outside serial-transport library named by [General] HwLib.
#pragma once

#include <cstdint>

// Link layer results (internal; callers map them).
constexpr int16_t LINK_OK = 0;
constexpr int16_t LINK_E_CLOSE = -2;        // closing or purging the port failed
constexpr int16_t LINK_E_NO_FUNCTION = -3;  // the transport library lacks the function
constexpr int16_t LINK_E_LOAD = -6;         // the transport library could not be loaded
constexpr int16_t LINK_E_FORMAT = -8;       // bad port number, speed or character format
constexpr int16_t LINK_E_OPEN = -80;        // the port could not be opened or set up; handle gone
constexpr int16_t LINK_E_TIMEOUT = -81;     // no byte within the time-out
constexpr int16_t LINK_E_WRITE = -84;       // a write failed or was short

constexpr uint16_t LINK_FORMAT_8N1 = 0x0000;

int16_t iLinkOpen(int16_t port, int32_t speed, uint16_t format, intptr_t *handle);
int16_t iLinkClose(intptr_t handle);
int16_t iLinkWrite(intptr_t handle, const uint8_t *bytes, uint16_t count);
int16_t iLinkWriteByte(intptr_t handle, uint8_t byte);
int16_t iLinkReadByte(intptr_t handle, uint32_t timeoutMs, uint8_t *out);
int16_t iLinkPurge(intptr_t handle);
void vLinkSleep(uint32_t ms);
// The operating system's error of the last failure, for the trace.
long lLinkLastOsError();
