// Faults of the Win32 system calls under the library, played by the
// Windows suite: the library's objects are linked into the suite itself
// (PADRIX.DLL keeps its 22 exports and no call table), and stand-ins in the
// platform layer's table refuse the COM port or fail a read mid-exchange.
#pragma once

#include <string>

namespace winsuite {

// Records one check of the suite: its name, whether it held, what was seen.
using Check = void (*)(bool ok, const std::string &name, const std::string &detail);

// Every fault case against the simulated PIN-pad of COM5.
void win32CallFaults(Check check);

}  // namespace winsuite
