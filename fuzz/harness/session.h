// The fuzz targets' profile directory: a scratch directory named by
// PADRIX_PROFILE_DIR, with a PADRIX.INI that names the fuzz line and a trace
// file, the CA keys of the test cards, and a PURSE.INI that names the
// in-process driver. The current directory stays as it is (libFuzzer reads
// and writes its files relative to it), so it must hold no PADRIX.INI.
#pragma once

#include <string>

namespace fuzzsession {

// Once per process; `extraIni` is appended to PADRIX.INI. `cacheProfiles`
// keeps the profile reader's answers (see fuzzline::setProfileCache) for
// targets that do not fuzz the configuration.
void init(const std::string &extraIni = "", bool cacheProfiles = false);
// Makes the scratch directory the current one (for the seed generator,
// whose file driver reads its parameters from the current directory).
void enterDir();
const std::string &dir();
void writeFile(const std::string &name, const std::string &content);
// The CA key sections the seed corpora's cards are signed with (empty when
// the file is missing).
const std::string &caKeySections();

}  // namespace fuzzsession
