// The library's own version, as the build gave it.
#pragma once

// "1.0.0": the version of the library this code was built as (the shared
// library carries the major number in its SONAME, libpadrix.so.1).
const char *pszLibraryVersion();
