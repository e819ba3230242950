/*
 * Sets up one scratch directory per process with the two profile files the library reads, and
 * removes it at exit. init() has to come first: enterDir() and writeFile() work on the path it
 * leaves in g_dir. The CA key text is read once and kept for later calls.
 */
#include "session.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fake_line.h"

#ifndef PADRIX_FUZZ_DATA_DIR
#define PADRIX_FUZZ_DATA_DIR "fuzz/data"
#endif

namespace fuzzsession {

namespace {
std::string g_dir;
std::string g_caKeys;
bool g_loaded = false;

void removeDir() {
    std::error_code ec;
    if (!g_dir.empty()) std::filesystem::remove_all(g_dir, ec);
}
}  // namespace

const std::string &caKeySections() {
    // Set before reading, so a missing file is tried once and then stays an empty text.
    if (!g_loaded) {
        g_loaded = true;
        std::ifstream in(std::string(PADRIX_FUZZ_DATA_DIR) + "/ca_keys.ini");
        std::ostringstream s;
        s << in.rdbuf();
        g_caKeys = s.str();
    }
    return g_caKeys;
}

void writeFile(const std::string &name, const std::string &content) {
    std::ofstream out(g_dir + "/" + name, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    // Without this, cached profile answers could outlive the content just replaced.
    fuzzline::forgetProfileCache();
}

const std::string &dir() {
    return g_dir;
}

void enterDir() {
    if (::chdir(g_dir.c_str()) != 0) {
        std::perror("chdir");
        std::abort();
    }
}

void init(const std::string &extraIni, bool cacheProfiles) {
    // A second call stops here and ignores its arguments.
    if (!g_dir.empty()) return;
    const std::string keys = caKeySections();  // read before leaving the start directory
    // In memory where there is such a file system: the profile reader opens
    // the file for every key.
    char shm[] = "/dev/shm/padrix-fuzz-XXXXXX";
    char tmp[] = "/tmp/padrix-fuzz-XXXXXX";
    char *pattern = ::access("/dev/shm", W_OK) == 0 ? shm : tmp;
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    // mkdtemp() has replaced the X characters in place, so the pattern is now the real path.
    g_dir = pattern;
    std::atexit(removeDir);
    ::setenv("PADRIX_PROFILE_DIR", g_dir.c_str(), 1);
    writeFile("PADRIX.INI", "[PinPad]\nDevice=/dev/fuzz-line\nSAM=1\n[Debug]\nFileName=" + g_dir +
                                "/trace.log\n" + extraIni + "\n" + keys);
    writeFile("PURSE.INI", std::string("[VCB]\nDriver32=") + fuzzline::kDriverName + "\n");
    fuzzline::setProfileCache(cacheProfiles);
}

}  // namespace fuzzsession
