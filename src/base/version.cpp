// The library's own version, as the build gave it.
#include "base/version.h"

#include "padrix_version.h"

namespace {

// Kept in the binary so that `strings` on the library tells its version.
constexpr char kVersionText[] = "padrix library " PADRIX_VERSION_STRING;

}  // namespace

const char *pszLibraryVersion() {
    return kVersionText + sizeof "padrix library " - 1;
}
