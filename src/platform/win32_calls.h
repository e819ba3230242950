// The operating-system calls of the Windows platform layer, gathered in one
// table. win32.cpp makes every such call through win32Calls(); the table
// normally holds the system's own functions (kSystemCalls), and a test may
// put stand-ins in their place that count the calls or fail a chosen one.
// Only this layer uses the table: nothing above the platform sees it, and
// PADRIX.DLL does not export it (a test reaches it by linking the library's
// objects).
//
// A stand-in that fails a call sets the last error as the system would
// (SetLastError) and returns the system's failure value (FALSE,
// INVALID_HANDLE_VALUE, a null pointer, 0, EOF).
#pragma once

#include <windows.h>
// RtlGenRandom (SystemFunction036 of advapi32), declared by ntsecapi.h.
#include <ntsecapi.h>

#include <cstdio>

namespace plat {

struct Win32Calls {
    // serial port
    decltype(&::CreateFileA) CreateFileA;
    decltype(&::CloseHandle) CloseHandle;
    decltype(&::ReadFile) ReadFile;
    decltype(&::WriteFile) WriteFile;
    decltype(&::SetCommMask) SetCommMask;
    decltype(&::SetupComm) SetupComm;
    decltype(&::SetCommTimeouts) SetCommTimeouts;
    decltype(&::BuildCommDCBA) BuildCommDCBA;
    decltype(&::SetCommState) SetCommState;
    decltype(&::ClearCommError) ClearCommError;
    decltype(&::PurgeComm) PurgeComm;
    // profile files and the Windows directory
    decltype(&::GetPrivateProfileStringA) GetPrivateProfileStringA;
    decltype(&::GetPrivateProfileIntA) GetPrivateProfileIntA;
    decltype(&::GetFileAttributesA) GetFileAttributesA;
    decltype(&::GetWindowsDirectoryA) GetWindowsDirectoryA;
    // dynamic libraries
    decltype(&::LoadLibraryA) LoadLibraryA;
    decltype(&::GetProcAddress) GetProcAddress;
    decltype(&::FreeLibrary) FreeLibrary;
    // time
    decltype(&::Sleep) Sleep;
    decltype(&::GetTickCount) GetTickCount;
    // the local clock and the random source of EMV transactions
    decltype(&::GetLocalTime) GetLocalTime;
    decltype(&::SystemFunction036) SystemFunction036;  // RtlGenRandom
    // files: the BIN range file, the trace
    std::FILE *(*fopen)(const char *path, const char *mode);
    int (*fputs)(const char *text, std::FILE *f);
    size_t (*fread)(void *buf, size_t size, size_t count, std::FILE *f);
    int (*fclose)(std::FILE *f);
};

// The system's own functions.
extern const Win32Calls kSystemCalls;

// The table in use; a test assigns entries and puts kSystemCalls back.
Win32Calls &win32Calls();

}  // namespace plat
