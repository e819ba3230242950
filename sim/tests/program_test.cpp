// The pinpad-sim program: started as a person would, driven over its pty.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "host_line.h"
#include "pinpad_sim.h"

namespace {

// Starts the built simulator as a child process and talks to it as an outside host would. The
// child prints the path of its pty as its first line of output, so a test must read that line
// before it can open a host::Line. Stopping the child sends SIGTERM and yields its exit code, and
// the recording is read only after that. When the program has not been built, the tests are
// skipped.
const std::string kProgram = std::string(PADRIX_BINARY_DIR) + "/sim/pinpad-sim";

// Runs the program with arguments; gives its pid and a stream of its stdout.
struct Child {
    pid_t pid = -1;
    FILE *out = nullptr;
    // The arguments are taken by value because execv wants pointers to writable characters; the
    // copies live until the child's image is replaced.
    explicit Child(std::vector<std::string> args) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            std::vector<char *> argv{const_cast<char *>(kProgram.c_str())};
            for (auto &a : args) argv.push_back(a.data());
            // execv finds the end of the list by this null pointer.
            argv.push_back(nullptr);
            ::execv(kProgram.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        // The parent's write end is closed by now, so a child that exits without printing gives
        // end of file instead of a read that blocks for good. The stream owns the descriptor from
        // here.
        out = ::fdopen(fds[0], "r");
    }
    // Gives one line without its newline. End of file gives the same empty string as an empty
    // line.
    std::string line() {
        char buf[256] = {0};
        if (!out || !fgets(buf, sizeof buf, out)) return "";
        std::string s = buf;
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    int stop() {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (out) fclose(out);
        out = nullptr;
        // A child killed by the signal gives -1; an exit code means it ended by itself.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST(ProgramTest, ServesAPtyWithScriptFaultsAndRecording) {
    if (!std::filesystem::exists(kProgram)) GTEST_SKIP() << "build the pinpad-sim target first";
    std::string dir = testing::TempDir();
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // child starts.
    std::ofstream(dir + "/script.json") << R"({"steps": [{"keys": "7"}]})";
    std::string record = dir + "/recording.json";
    // A recording left by an earlier run must not pass for this one's.
    std::filesystem::remove(record);
    Child child({"--script", dir + "/script.json", "--id", "PROGRAM", "--fault",
                 R"({"kind": "nak", "command": "0001"})", "--record", record});
    std::string path = child.line();
    ASSERT_EQ(path.rfind("/dev/", 0), 0u) << path;
    {
        host::Line line(path);
        // The fault spoils one request only: the same command is acknowledged the second time.
        EXPECT_EQ(line.exchange(0x0001).kind, host::Reply::Kind::kNak);
        EXPECT_EQ(line.exchange(0x0001).kind, host::Reply::Kind::kAck);
        EXPECT_EQ(line.exchange(0x0005).data, host::text("PROGRAM"));
        EXPECT_EQ(line.exchange(0x0042).data, host::Bytes{'7'});
    }
    EXPECT_EQ(child.stop(), 0);
    std::ifstream in(record);
    ASSERT_TRUE(in) << "no recording written";
    auto events = nlohmann::json::parse(in);
    std::vector<std::string> requests;
    for (const auto &e : events) {
        if (e["kind"] == "request") requests.push_back(e["code"]);
    }
    // The refused request is recorded too, hence 0001 twice.
    EXPECT_EQ(requests, (std::vector<std::string>{"0001", "0001", "0005", "0042"}));
}

TEST(ProgramTest, BadFilesAreReportedNotServed) {
    if (!std::filesystem::exists(kProgram)) GTEST_SKIP() << "build the pinpad-sim target first";
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--script", "/nonexistent.json"},
          std::vector<std::string>{"--fault", R"({"kind": "nope"})"},
          std::vector<std::string>{"--card", "/nonexistent.json"}}) {
        SCOPED_TRACE(args[0]);
        Child child(args);
        // No path may be printed when a file or fault is bad; the exit code 2 below tells this
        // from a normal stop.
        EXPECT_EQ(child.line(), "");
        EXPECT_EQ(child.stop(), 2);
    }
}

}  // namespace
