// The padrix tool's contract, run as a till's technician runs it: the
// binary in a child process, the simulated PIN-pad on a pseudo-terminal.
// Exit statuses, strict numbers and dates, the options every subcommand
// takes, --json, the last-error line, Ctrl-C during waits, padrix config on
// configurations with keys the library cannot use, padrix ports --probe.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pinpad_sim/emv_card.h"
#include "support/pinpad_codes.h"
#include "support/sim_fixture.h"
#include "support/tempdir.h"

namespace {

using testsupport::SimSession;
using testsupport::TempDir;

// Runs the built tool as a child process and judges it from outside, by its exit status, its two
// output streams and what the simulated PIN-pad saw. The padrix() helper does the fork, collects
// both streams and returns them with the status; the tests differ in arguments, configuration
// files and device. Usage and failure tests need no PIN-pad and point the tool at paths that do
// not exist. The simulator tests share a fixture whose session lives in the test process, so a
// callback can watch the device and signal the child while it waits. The configuration tests write
// small files and compare the printed report.
const std::string kPadrix = PADRIX_BINARY_DIR "/tools/cli/padrix";

struct ToolRun {
    // Stays -1 when the pipes cannot be made, a value no test here expects, so such a run cannot
    // pass as a result of the tool.
    int status = -1;
    std::string out, err;
};

// Reads until end of file, which comes only when every copy of the pipe's write end is closed.
// That is why padrix() closes the parent's copies before calling this; with one left open the read
// would never return 0. A read error ends the loop too, keeping the text so far.
std::string drain(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
}

// Runs padrix with `args`; `whileRunning` (if any) is called with the
// child's pid before its output is read.
ToolRun padrix(const std::vector<std::string> &args,
               const std::function<void(pid_t)> &whileRunning = nullptr) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
    const pid_t pid = ::fork();
    // The child points its stdout and stderr at the pipes and becomes the tool. If execv fails it
    // leaves with 127 through _exit, which does not flush the stdio buffers or run the exit
    // handlers copied from the test process.
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        // The pointers refer to kPadrix and to the caller's strings, which stay in place until
        // execv replaces the process. execv wants non-const pointers, hence the casts, and a null
        // pointer to end the list.
        std::vector<char *> argv{const_cast<char *>(kPadrix.c_str())};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(kPadrix.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // Nothing is read while the callback runs, so the child can write only as much as the pipes
    // hold before it blocks.
    if (whileRunning) whileRunning(pid);
    ToolRun r;
    // Both pipes are drained at the same time. Read one after the other, a child filling the
    // second pipe would block while the parent still waited for the end of the first. The thread
    // writes only r.err and this one only r.out, and the join comes before r is used further.
    std::thread errReader([&r, &err] { r.err = drain(err[0]); });
    r.out = drain(out[0]);
    errReader.join();
    ::close(out[0]);
    ::close(err[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    // Death by a signal is reported as in a shell: SIGINT, number 2, gives 130. The Ctrl-C tests
    // expect 1, so they tell a handled interrupt from a killed process.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// A file that cannot be opened gives an empty string, so the searches on the text fail rather than
// the read itself.
std::string readText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// ------------------------------------------------------------ usage

TEST(CliUsage, MalformedNumbersAndDatesAreUsageErrors) {
    // Each row has one malformed value or option. Numbers must be plain decimal: a prefix, an
    // exponent, a separator or a leading space is refused. Dates must exist in the calendar:
    // 20261301120000 has month 13, and 2025 is no leap year, so 20250229 is refused.
    const std::vector<std::vector<std::string>> cases = {
        {"purse", "debit", "--amount", "0x10"},
        {"purse", "debit", "--amount", "1e3"},
        {"purse", "debit", "--amount", "12", "--date", "20261301120000"},
        {"purse", "balance", "--date", "20250229"},
        {"getcard", "--date", "20261345"},
        {"getcard", "--timeout", "0b11"},
        {"emv", "read", "--date", "2026-01-01"},
        {"key", "--timeout", "1_0"},
        {"string", "--max", " 5"},
        {"vcb", "param", "0x7"},
        {"display", "hi", "--no-such-option"},
        {"--port", "0x3", "open"},
    };
    for (const auto &args : cases) {
        std::string line;
        for (const auto &a : args) line += a + " ";
        const ToolRun r = padrix(args);
        EXPECT_EQ(r.status, 2) << line << "\n" << r.out << r.err;
        // A usage error must not look like a failed library call, which is what this prefix
        // announces.
        EXPECT_EQ(r.err.find("padrix: error:"), std::string::npos) << line;
    }
}

TEST(CliUsage, HelpNamesTheExitStatuses) {
    const ToolRun r = padrix({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Exit status: 0 success; 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 a usage error"), std::string::npos);
    for (const char *opt : {"--device", "--config", "--trace", "--json"}) {
        EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
    }
}

TEST(CliUsage, GoodDatesAndNumbersPassTheChecks) {
    // Leap day, zero date for getcard: the checks pass and the command then
    // fails on the missing PIN-pad (status 1, not 2).
    TempDir dir;
    // A path inside a fresh temporary directory, so nothing can be there to open, whatever ports
    // the machine has.
    const std::string none = dir.file("none");
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"getcard", "--date", "20240229", "--timeout", "1"},
             {"getcard", "--date", "00000000"},
             {"purse", "debit", "--amount", "10", "--date", "20261231235959"},
         }) {
        std::vector<std::string> a = args;
        a.insert(a.end(), {"--device", none, "--config", dir.file("missing.ini")});
        const ToolRun r = padrix(a);
        EXPECT_EQ(r.status, 1) << args[0] << " " << r.out << r.err;
    }
}

// ------------------------------------------------------------ failures

TEST(CliFailure, EveryLibraryFailureEndsWithTheLastErrorLine) {
    TempDir dir;
    const std::string missing = dir.file("no-such-tty");
    for (const auto &args : std::vector<std::vector<std::string>>{{"open"},
                                                                  {"ident"},
                                                                  {"display", "hello"},
                                                                  {"key", "--timeout", "0"},
                                                                  {"sc", "caps"},
                                                                  {"getcard", "--timeout", "1"},
                                                                  {"emv", "select"},
                                                                  {"purse", "balance"},
                                                                  {"sam", "info"}}) {
        std::vector<std::string> a = args;
        // Both options are given so that neither a configuration file nor a serial port of the
        // machine running the test can change the outcome.
        a.insert(a.end(), {"--device", missing, "--config", dir.file("none.ini")});
        const ToolRun r = padrix(a);
        EXPECT_EQ(r.status, 1) << args[0] << "\n" << r.out << r.err;
        // The library's line on the failed call, or the result's name and meaning.
        EXPECT_NE(r.err.find("padrix: error: "), std::string::npos) << args[0] << "\n" << r.err;
        EXPECT_NE(r.err.find("PP_E_LINK"), std::string::npos) << args[0] << "\n" << r.err;
    }
}

TEST(CliFailure, JsonCarriesTheExitStatusAndTheError) {
    TempDir dir;
    const ToolRun r =
        padrix({"--json", "open", "--device", dir.file("none"), "--config", dir.file("none.ini")});
    EXPECT_EQ(r.status, 1);
    // The error is the library's line on the failed open: the call, the result, the device.
    EXPECT_EQ(
        r.out.rfind("{\"command\":\"open\",\"exit\":1,\"error\":\"PP_iOpen: -11 PP_E_LINK", 0), 0u)
        << r.out;
    EXPECT_NE(r.out.find(dir.file("none") + " cannot be opened"), std::string::npos) << r.out;
    // Besides the error text, the object carries the failed call as a key, with its result by name
    // and number.
    EXPECT_NE(r.out.find("\"PP_iOpen\":\"PP_E_LINK (-11)\""), std::string::npos) << r.out;
}

// ------------------------------------------------------------ on the simulator

class CliOnSim : public ::testing::Test {
protected:
    // The session writes ./PADRIX.INI naming the pseudo-terminal; the
    // tool, started in that directory, reads it.
    SimSession session_{[] {
        // The session's settings leave the trace off, so that it is the --trace option that asks
        // for one.
        testsupport::SimConfig c;
        c.trace = false;
        return c;
    }()};
    pinpad_sim::Simulator &sim() { return session_.sim(); }
    // The pseudo-terminal, as the session's PADRIX.INI names it.
    std::string device() {
        // Takes the rest of the line after "Device=", whose length is the 7: from
        // "Device=/dev/pts/4" it returns "/dev/pts/4". The key has to be in the file.
        const std::string ini = readText(session_.dir().file("PADRIX.INI"));
        const size_t at = ini.find("Device=") + 7;
        return ini.substr(at, ini.find('\n', at) - at);
    }
};

TEST_F(CliOnSim, DeviceConfigAndTraceOptionsReplaceTheFilesChoice) {
    // A configuration naming no usable device, the device on the line.
    const std::string ini = session_.dir().file("other.ini");
    // The file's device does not exist, so the command can succeed only if --device wins over it.
    std::ofstream(ini) << "[PinPad]\nDevice=/nonexistent\n";
    const std::string log = session_.dir().file("cli-trace.log");
    const std::string device = this->device();
    const ToolRun r =
        padrix({"display", "ONE|TWO", "--config", ini, "--device", device, "--trace", log});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The bar in the argument is a line break on the display.
    EXPECT_EQ(sim().screen_text(), "ONE\nTWO");
    // The same options given to config show which choice took effect: the device from the command
    // line, the trace file, and the configuration file, which is still read although its device is
    // replaced.
    const ToolRun c = padrix({"config", "--config", ini, "--device", device, "--trace", log});
    EXPECT_NE(c.out.find(device + " (Device)"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("Trace file          " + log), std::string::npos) << c.out;
    EXPECT_NE(c.out.find(ini + "  (read)"), std::string::npos) << c.out;
}

TEST_F(CliOnSim, JsonOutputOfACommandOnThePinpad) {
    sim().set_identification("SIMULATED PINPAD 1.0");
    const ToolRun r = padrix({"ident", "--json"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // rfind with start 0 can match only at the beginning, so this tests the prefix without
    // searching the whole text.
    EXPECT_EQ(r.out.rfind("{\"command\":\"ident\",\"exit\":0,", 0), 0u) << r.out;
    // The value holds its own quotation marks, which must come out escaped to keep the JSON valid.
    EXPECT_NE(r.out.find("\"identification\":\"\\\"SIMULATED PINPAD 1.0\\\"\""), std::string::npos)
        << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "one object, one line";
}

TEST_F(CliOnSim, TraceOptionWritesTheTrace) {
    const std::string log = session_.dir().file("t.log");
    auto card = pinpad_sim::EmvCard::from_json(
        readText(PADRIX_SOURCE_DIR "/sim/cards/emv_credit_pse.json"));
    // The card is in the reader before the tool starts, since the run sends a single command to it
    // and does not wait for an insertion.
    sim().insert_card(card);
    const ToolRun r =
        padrix({"sc", "apdu", "00A404000E315041592E5359532E444446303100", "--trace", log});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The first four bytes of the command above, as the trace prints them: in hexadecimal,
    // separated by spaces.
    EXPECT_NE(readText(log).find("00 A4 04 00"), std::string::npos) << readText(log);
}

// Ctrl-C in the middle of a wait: the tool clears the display, closes the
// port and ends with status 1 and the cancel as its last error.
void interruptWhenWaiting(pinpad_sim::Simulator &sim, uint16_t code, pid_t pid) {
    // Waits until the simulator has seen the command that marks the wait, so the signal cannot
    // arrive while the tool is still starting. ASSERT returns from this function only; on a
    // timeout no signal is sent.
    ASSERT_TRUE(sim.wait_for_command(code, std::chrono::seconds(10))) << "never waited";
    // The command is seen at the start of the wait; the pause lets the tool settle into it before
    // the signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, SIGINT);
}

TEST_F(CliOnSim, CtrlCEndsAKeyWaitCleanly) {
    const ToolRun r = padrix({"key", "--timeout", "-1"}, [this](pid_t pid) {
        interruptWhenWaiting(sim(), pinpadcode::kKeyPoll, pid);
    });
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("PP_E_CANCELLED"), std::string::npos) << r.err;
    // A display of nothing but spaces and line breaks counts as cleared, since its text need not
    // be empty.
    EXPECT_EQ(sim().screen_text().find_first_not_of(" \n"), std::string::npos)
        << "display not cleared: " << sim().screen_text();
    // The close command on the line shows that the tool ended the session itself; a process that
    // simply died would not have sent it.
    EXPECT_GE(session_.count(pinpadcode::kCloseFirst), 1u) << "the port was not closed";
}

TEST_F(CliOnSim, CtrlCEndsTheCardRemovalPrompt) {
    auto card = pinpad_sim::EmvCard::from_json(
        readText(PADRIX_SOURCE_DIR "/sim/cards/emv_credit_pse.json"));
    sim().insert_card(card);
    // The prompt on the display marks the start of this wait. The card stays in the reader
    // throughout, so the removal cannot end the command and only the signal does.
    const ToolRun r = padrix({"remove", "TAKE CARD"}, [this](pid_t pid) {
        interruptWhenWaiting(sim(), pinpadcode::kDisplay, pid);
    });
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("PP_E_CANCELLED"), std::string::npos) << r.err;
    EXPECT_EQ(sim().screen_text().find_first_not_of(" \n"), std::string::npos)
        << "display not cleared: " << sim().screen_text();
    EXPECT_GE(session_.count(pinpadcode::kCloseFirst), 1u);
}

TEST_F(CliOnSim, PortsProbeTellsWhetherAPinpadAnswers) {
    const std::string device = this->device();
    const ToolRun r = padrix({"ports", "--probe", device, "--json"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\"path\":\"" + device + "\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"answers\":true"), std::string::npos) << r.out;
    // The same probe on a path with nothing behind it: the answer is in the status as well as in
    // the text, here without --json.
    const ToolRun none = padrix({"ports", "--probe", session_.dir().file("no-tty")});
    EXPECT_EQ(none.status, 1) << none.out;
    EXPECT_NE(none.out.find("no PIN-pad: PP_E_LINK"), std::string::npos) << none.out;
}

// ------------------------------------------------------------ padrix config

struct BadKey {
    const char *ini;      // the file's lines
    const char *flagged;  // the line padrix config prints for it
    const char *effect;   // and what the settings show
};

TEST(CliConfig, FlagsEveryKeyTheLibraryCannotUse) {
    // Each file holds exactly one unusable key, because the loop expects a count of 1. The rows
    // fall into three kinds: a setting replaced by its default, a table row repaired or skipped,
    // and a key left out. For example, A0000000251 has 11 digits; without the last, 10 digits or 5
    // bytes remain, the shortest AID accepted, while A000 is only 2 bytes and its row is skipped.
    // Exp=01000001 is 4 bytes, one over the limit.
    const BadKey cases[] = {
        {"[PinPad]\nSpeed=fast\n", "[PinPad] Speed=fast: cannot be used; the library uses 19200",
         "Speed               19200 bit/s"},
        {"[PinPad]\nSpeed=12345\n", "[PinPad] Speed=12345: cannot be used; the library uses 19200",
         "Speed               19200 bit/s"},
        {"[PinPad]\nPort=COM3\n", "[PinPad] Port=COM3: cannot be used; the library uses 1",
         "Serial device       /dev/ttyS0 (COM1)"},
        {"[PinPad]\nPort=300\n", "[PinPad] Port=300: cannot be used; the library uses 1", "(COM1)"},
        // A letter counts as the digit 0, as the library has always read it.
        {"[EMV]\nCountry=BRA\n", "[EMV] Country=BRA: cannot be used; the library uses 0000",
         "Country             0000"},
        {"[EMV]\nAID01=C,ODD,A0000000251\n",
         "[EMV] AID01=C,ODD,A0000000251: cannot be used; row taken without the AID's odd last "
         "digit",
         "A000000025"},
        {"[General]\nVVP=x\n", "[General] VVP=x: cannot be used; the library uses 1", "VVP 1"},
        {"[EMV]\nAID01=C,VISA,A0000000031010\nAID02=D,DEBIT,A0000000ZZ\n",
         "[EMV] AID02=D,DEBIT,A0000000ZZ: cannot be used; row skipped: AID not hexadecimal",
         "AID table           1 row"},
        {"[EMV]\nAID01=C,VISA,A0000000031010\nAID02=D,LABEL OVER FOURTEEN,A0000000032010\n",
         "row skipped: label missing or over 14 characters", "AID table           1 row"},
        {"[EMV]\nAID01=C,SHORT,A000\n",
         "[EMV] AID01=C,SHORT,A000: cannot be used; row skipped: AID not 5 to 16 bytes",
         "AID table           0 rows"},
        {"[A000000003F1]\nExp=03\nMod00=C0FFEEXY\n",
         "[A000000003F1] Mod00=C0FFEEXY: cannot be used; key not used: not hexadecimal bytes",
         "CA public keys\n  (none)"},
        {"[A000000003F2]\nExp=GG\nMod00=C0FFEE\n",
         "[A000000003F2] Exp=GG: cannot be used; key not used: not hexadecimal bytes",
         "CA public keys\n  (none)"},
        {"[A000000003F3]\nExp=01000001\nMod00=C0FFEE\n", "exponent over 3 bytes", "(none)"},
    };
    TempDir dir;
    for (const BadKey &c : cases) {
        const std::string ini = dir.file("bad.ini");
        // The same file is rewritten for each case; truncation keeps lines of the previous one
        // from adding to the count.
        std::ofstream(ini, std::ios::trunc) << c.ini;
        const ToolRun r = padrix({"config", "--config", ini});
        // Unusable keys are findings in the report, not a failure of the command, so the status
        // stays 0.
        EXPECT_EQ(r.status, 0) << c.ini;
        EXPECT_NE(r.out.find(c.flagged), std::string::npos) << c.ini << "\n" << r.out;
        EXPECT_NE(r.out.find(c.effect), std::string::npos) << c.ini << "\n" << r.out;
        // The exact count shows that the bad key is flagged once and that the sound rows beside it
        // are not flagged.
        EXPECT_NE(r.out.find("Unusable settings   1\n"), std::string::npos) << c.ini << r.out;
    }
}

TEST(CliConfig, GoodKeysAreNotFlaggedAndTheFilesAreNamed) {
    TempDir dir;
    // No option names PURSE.INI, so the tool has to find it through the directories set here.
    testsupport::ScopedDirs dirs(dir.path(), dir.path());
    const std::string ini = dir.file("good.ini");
    std::ofstream(ini) << "[PinPad]\nPort=3\nSpeed=115200\n[EMV]\nCountry=840\n"
                          "AID01=C,VISA,A0000000031010,0\n[General]\nVVP=2\n";
    std::ofstream(dir.file("PURSE.INI")) << "[VCB]\nDriver32=/nonexistent/libvcb.so\n";
    const ToolRun r = padrix({"config", "--config", ini, "--json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\"configFound\":true"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"purseFound\":true"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"speed\":115200"), std::string::npos) << r.out;
    // The only flag: the driver file PURSE.INI names is missing.
    EXPECT_NE(r.out.find("\"unusable\":[{\"section\":\"VCB\",\"key\":\"Driver32\""),
              std::string::npos)
        << r.out;
    // Port and Speed are both valid, so their section must not appear among the flagged keys.
    EXPECT_EQ(r.out.find("\"section\":\"PinPad\""), std::string::npos) << r.out;

    // A missing configuration file is reported as such and the built-in settings are shown, among
    // them an AID table of 3 rows.
    const ToolRun missing = padrix({"config", "--config", dir.file("absent.ini")});
    EXPECT_NE(missing.out.find("absent.ini  (not found: built-in defaults)"), std::string::npos)
        << missing.out;
    EXPECT_NE(missing.out.find("AID table           3 rows"), std::string::npos);
}

}  // namespace
