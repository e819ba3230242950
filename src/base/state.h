// Connection state shared by the exports (process-wide, one PIN-pad).
#pragma once

#include <cstdint>

constexpr int IDENT_SIZE = 64;

extern int32_t g_bOpen;             // non-zero while the connection is open
extern intptr_t g_linkHandle;       // COM handle, or 10 x port with a transport library
extern char g_szIdent[IDENT_SIZE];  // PP_pszIdentification's buffer
extern uint8_t g_bSamSlotId;        // PIN-pad slot identifier of the SAM socket (3 or 4)
