// Test helpers: a scratch directory that is removed afterwards, and a
// scope that runs the test from inside a directory.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/padrix-test-XXXXXX";
        const char *p = ::mkdtemp(tmpl);
        path_ = p != nullptr ? p : "/tmp";
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    void write(const std::string &name, const std::string &text) const {
        std::ofstream(file(name), std::ios::binary) << text;
    }

private:
    std::string path_;
};

// Runs the enclosing scope with another current directory and profile
// directory, restoring both at the end.
class ScopedDirs {
public:
    ScopedDirs(const std::string &cwd, const std::string &profileDir) {
        old_ = std::filesystem::current_path();
        const char *p = std::getenv("PADRIX_PROFILE_DIR");
        hadProfile_ = p != nullptr;
        if (hadProfile_) oldProfile_ = p;
        std::filesystem::current_path(cwd);
        ::setenv("PADRIX_PROFILE_DIR", profileDir.c_str(), 1);
    }
    ~ScopedDirs() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
        if (hadProfile_) {
            ::setenv("PADRIX_PROFILE_DIR", oldProfile_.c_str(), 1);
        } else {
            ::unsetenv("PADRIX_PROFILE_DIR");
        }
    }

private:
    std::filesystem::path old_;
    std::string oldProfile_;
    bool hadProfile_ = false;
};

}  // namespace testsupport
