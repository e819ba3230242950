// Link layer, frame protocol and connection, against the simulated PIN-pad
// on a real pseudo-terminal (and over TCP through padrix-tcp).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/state.h"
#include "link/link.h"
#include "link/pinpad.h"
#include "padrix.h"
#include "pinpad_sim.h"
#include "platform/platform.h"
#include "support/pinpad_codes.h"
#include "support/tempdir.h"

using pinpad_sim::Bytes;
using pinpad_sim::Event;
using pinpad_sim::Fault;
using pinpad_sim::PtySimulator;
using testsupport::ScopedDirs;
using testsupport::TempDir;

namespace {

using namespace pinpadcode;

// Uses the steady clock, so a change of the system time cannot upset the time limits checked
// below; fractions of a millisecond are kept.
double elapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
}

// A simulator on a pseudo-terminal and a PADRIX.INI that names it.
class LinkTest : public ::testing::Test {
protected:
    // The members are built before SetUp runs, so the simulator's line exists and has a path to
    // put into the INI.
    void SetUp() override { writeIni(""); }
    // The library's state is global and outlives the fixture. A connection left open would make
    // the next test's PP_iOpen answer PP_E_ALREADY_OPEN. The guard skips tests that closed it
    // themselves or never got it open.
    void TearDown() override {
        if (g_bOpen) PP_iClose();
    }
    // The text in extra lands inside the [PinPad] section, after Device, unless it starts with a
    // section header of its own.
    void writeIni(const std::string &extra) {
        profile_.write("PADRIX.INI", "[PinPad]\nDevice=" + sim_.path() + "\n" + extra);
        dirs_.reset();
        dirs_.emplace(cwd_.path(), profile_.path());
        // The tests that call iLinkOpen themselves use these settings (the
        // device, no transport library), not what an earlier test left.
        iReadConfig();
        iReadLinkConfig();
    }
    // ASSERT_EQ returns from this helper only: after a failed open the failure is recorded, but
    // the calling test runs on.
    void open() { ASSERT_EQ(PP_iOpen(), PP_OK); }
    // True when a COM-mode link handle is the simulator's line.
    bool onSimulator(intptr_t h) const {
        // In COM mode the handle is a file descriptor. The device numbers (st_rdev) are compared,
        // not the names, so the check holds whatever path the line was opened by.
        struct stat line = {};
        struct stat sim = {};
        return fstat(static_cast<int>(h), &line) == 0 && stat(sim_.path().c_str(), &sim) == 0 &&
               line.st_rdev == sim.st_rdev;
    }
    // Identification exchange with the frame layer's own result.
    int16_t ident(int capacity = 128, int *len = nullptr, uint8_t *buf = nullptr) {
        // Stands in when the caller passes no buffer. The capacity goes to the library as given,
        // so it must not exceed this array or the caller's own buffer; the tests use 128.
        uint8_t scratch[300];
        int n = 0;
        // Goes below the PP_ functions, so the test sees the exact result code, where
        // PP_pszIdentification only gives an empty string on failure.
        return iPinpadCommand(kIdentify, 0, nullptr, 1500, kIdentification, capacity,
                              len ? len : &n, buf ? buf : scratch, nullptr);
    }
    // Keeps the recorded order and lists each repeat as its own entry, so the size is the number
    // of times the request was sent and the ms fields give the gaps between sends.
    std::vector<Event> requestsOf(uint16_t code) {
        std::vector<Event> out;
        for (const Event &e : sim_->recording().requests()) {
            if (e.code == code) out.push_back(e);
        }
        return out;
    }

    // Destruction runs in reverse order: dirs_ goes first, while the two directories it was given
    // still exist, and the simulator last.
    PtySimulator sim_;
    TempDir profile_, cwd_;
    std::optional<ScopedDirs> dirs_;
};

// A result other than 0 ends the wait with PP_E_ABORTED; 0 lets it go on, as the counting callback
// in WaitByteSlices does.
int16_t PP_API stopAtOnce() {
    return 1;
}

}  // namespace

// ------------------------------------------------------------------ serial

// A new pseudo-terminal in its default (cooked) mode: the master, or -1.
int newPty() {
    // The slave side cannot be opened until grantpt and unlockpt have succeeded. O_NOCTTY keeps
    // the terminal from becoming the controlling one of the test process.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && (grantpt(master) != 0 || unlockpt(master) != 0)) {
        close(master);
        return -1;
    }
    return master;
}

TEST(SerialLine, RawModePassesControlBytesBothWays) {
    // A fresh pseudo-terminal starts in cooked mode, where ETX would be an
    // interrupt and CR would become LF.
    const int master = newPty();
    ASSERT_GE(master, 0);
    // Copied at once, because ptsname returns a static buffer that the next call overwrites.
    const std::string slave = ptsname(master);

    plat::SerialHandle h;
    plat::SerialFormat fmt{19200, plat::Parity::None, 8, 1, "19200,n,8,1"};
    ASSERT_EQ(plat::serialOpen(slave.c_str(), 1, fmt, &h), plat::PLAT_OK);

    // Bytes that a cooked terminal would act on instead of passing: besides ETX and CR, 0x04 ends
    // the input, 0x11 and 0x13 are flow control, 0x15 and 0x7F erase, 0x1A suspends. 0xFF would
    // turn into 0x7F if the eighth bit were stripped.
    const uint8_t control[] = {0x02, 0x03, 0x04, 0x0D, 0x0A, 0x11, 0x13, 0x15, 0x1A, 0x7F, 0xFF};
    // Written only after serialOpen, since the terminal driver treats input by the mode in force
    // when it arrives.
    ASSERT_EQ(write(master, control, sizeof control), static_cast<ssize_t>(sizeof control));
    for (uint8_t expected : control) {
        uint8_t b = 0;
        ASSERT_EQ(plat::serialReadByte(h, 1000, &b), plat::PLAT_OK);
        EXPECT_EQ(b, expected);
    }
    ASSERT_EQ(plat::serialWrite(h, control, sizeof control), plat::PLAT_OK);
    uint8_t back[sizeof control];
    size_t got = 0;
    // A read may return fewer bytes than asked, so the loop collects until the array is full. If
    // output processing were still on, 0x0A would come back as 0x0D 0x0A and every later byte
    // would sit one place off.
    while (got < sizeof back) {
        ssize_t n = read(master, back + got, sizeof back - got);
        ASSERT_GT(n, 0);
        got += static_cast<size_t>(n);
    }
    EXPECT_EQ(Bytes(back, back + got), Bytes(control, control + sizeof control));

    // Exclusive: a second open of the same line is refused (root may
    // override the exclusive mode).
    if (geteuid() != 0) {
        plat::SerialHandle second;
        EXPECT_EQ(plat::serialOpen(slave.c_str(), 1, fmt, &second), plat::PLAT_E_OPEN);
    }

    // A read with a short time-out gives up after about that long.
    auto t0 = std::chrono::steady_clock::now();
    uint8_t b;
    // The lower limit of 45 ms leaves 5 ms for the coarseness of timers.
    EXPECT_EQ(plat::serialReadByte(h, 50, &b), plat::PLAT_E_TIMEOUT);
    EXPECT_GE(elapsedMs(t0), 45.0);

    // The other end closed: the device is gone at once, not a time-out.
    close(master);
    t0 = std::chrono::steady_clock::now();
    // The limit below is half the 2000 ms time-out, so a read that merely waited its time out
    // fails even if it returned the right code.
    EXPECT_EQ(plat::serialReadByte(h, 2000, &b), plat::PLAT_E_HANDLE);
    EXPECT_LT(elapsedMs(t0), 1000.0);
    plat::serialClose(h);
}

TEST(SerialLine, CloseGivesUpTheExclusiveMode) {
    const int master = newPty();
    ASSERT_GE(master, 0);
    const std::string slave = ptsname(master);
    plat::SerialHandle h;
    plat::SerialFormat fmt{19200, plat::Parity::None, 8, 1, "19200,n,8,1"};
    ASSERT_EQ(plat::serialOpen(slave.c_str(), 1, fmt, &h), plat::PLAT_OK);
    int excl = 0;
    // Reads the flag itself from the driver; the handle is the file descriptor.
    ASSERT_EQ(ioctl(static_cast<int>(h), TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 1);
    plat::serialClose(h);
    // Still held open by the other end: the flag would outlive the close.
    int probe = open(slave.c_str(), O_RDWR | O_NOCTTY);
    // With the flag still set this open would fail for an ordinary user. Root gets past it, so the
    // flag is read as well.
    ASSERT_GE(probe, 0);
    ASSERT_EQ(ioctl(probe, TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 0);
    close(probe);
    close(master);
}

TEST(SerialLine, RefusedFormatGivesUpTheExclusiveMode) {
    const int master = newPty();
    ASSERT_GE(master, 0);
    const std::string slave = ptsname(master);
    // Seven data bits with parity: a pseudo-terminal cannot hold it.
    plat::SerialHandle h;
    plat::SerialFormat fmt{9600, plat::Parity::Odd, 7, 2, "9600,o,7,2"};
    // The open fails after the device itself was reached, so the error path has to undo the
    // exclusive mode: the caller has no handle to close.
    ASSERT_EQ(plat::serialOpen(slave.c_str(), 1, fmt, &h), plat::PLAT_E_SETTINGS);
    int probe = open(slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(probe, 0);
    // Starts at -1, so the 0 expected below can only come from the ioctl.
    int excl = -1;
    ASSERT_EQ(ioctl(probe, TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 0);
    close(probe);
    close(master);
}

TEST_F(LinkTest, CharacterFormatsAndPortNumbers) {
    struct Case {
        int16_t port;
        int32_t speed;
        uint16_t format;
        int16_t expected;
    } cases[] = {
        {1, 19200, 0x0000, LINK_OK},       {1, 19200, 0x0300, LINK_E_FORMAT},  // parity field 3
        {1, 19200, 0x0004, LINK_E_FORMAT},                                     // data-bits field 4
        {1, 19200, 0x0020, LINK_E_FORMAT},                                     // stop-bits field 2
        {0, 19200, 0x0000, LINK_E_FORMAT},                                     // port 0
        {1, 12345, 0x0000, LINK_E_FORMAT},  // speed the line cannot take
    };
    for (const Case &c : cases) {
        // A value that no case expects: a failed open must overwrite it with 0, not just leave it
        // alone.
        intptr_t h = 99;
        int16_t r = iLinkOpen(c.port, c.speed, c.format, &h);
        EXPECT_EQ(r, c.expected) << "format " << c.format << " port " << c.port;
        if (r == LINK_OK) {
            EXPECT_TRUE(onSimulator(h));
            // Closed within the loop so that the next case finds the line free.
            iLinkClose(h);
        } else {
            EXPECT_EQ(h, 0);
        }
    }
}

// -------------------------------------------------------------- connection

TEST_F(LinkTest, FormatsThatAPseudoTerminalCanHold) {
    // A pseudo-terminal keeps the speed and two stop bits but stays at 8
    // data bits without parity whatever is asked: a format it cannot hold
    // is refused like one the port does not take (odd parity, 7 bits and
    // two stop bits would need a real serial port).
    struct Case {
        // Three hexadecimal digits carry the format: parity, stop bits, data bits. 0x0211 is odd
        // parity (2), two stop bits (1) and 7 data bits (1); 0x0010 changes only the stop bits,
        // which a pseudo-terminal can hold.
        uint16_t format;
        int16_t expected;
        bool twoStopBits;
    } cases[] = {
        {0x0000, LINK_OK, false},       {0x0010, LINK_OK, true},
        {0x0211, LINK_E_FORMAT, false}, {0x0100, LINK_E_FORMAT, false},
        {0x0001, LINK_E_FORMAT, false},
    };
    for (const Case &c : cases) {
        intptr_t h = 99;
        // ASSERT and not EXPECT, since the checks after it use the handle as a descriptor.
        ASSERT_EQ(iLinkOpen(1, 9600, c.format, &h), c.expected) << "format " << c.format;
        if (c.expected != LINK_OK) {
            EXPECT_EQ(h, 0);
            continue;
        }
        EXPECT_TRUE(onSimulator(h));
        termios tio{};
        // Asks the driver what it holds now, which can differ from what was requested: tcsetattr
        // reports success even if only part of the settings took effect.
        ASSERT_EQ(tcgetattr(static_cast<int>(h), &tio), 0);
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_FALSE(tio.c_cflag & PARENB);
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStopBits) << "format " << c.format;
        EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
        iLinkClose(h);
    }
}

TEST_F(LinkTest, OpenGreetsClearsAndCloses) {
    open();
    EXPECT_STREQ(PP_pszIdentification(), "PINPAD-SIM 1.0");
    EXPECT_EQ(PP_iClose(), PP_OK);
    // The open accounts for the first three commands. kIdentify comes from the
    // PP_pszIdentification call, and the last two from the close.
    const auto cmds = sim_->recording().commands();
    EXPECT_EQ(cmds, (std::vector<uint16_t>{kOpenFirst, kOpenSecond, kDisplay, kIdentify,
                                           kCloseFirst, kCloseSecond}));
    // The greeting frame, byte for byte.
    EXPECT_EQ(requestsOf(kOpenFirst).at(0).raw, pinpad_sim::from_hex("0230303031303030300302"));
    EXPECT_EQ(requestsOf(kDisplay).at(0).data, Bytes{0x20});  // a cleared display is one space
    EXPECT_EQ(PP_iClose(), PP_E_NOT_OPEN);
}

TEST_F(LinkTest, PausesBetweenGreetingsAndClosingCommands) {
    open();
    PP_iClose();
    // Takes the first request with the code; at(0) throws if it was never sent, which fails the
    // test instead of reading past the end.
    auto at = [&](uint16_t code) { return requestsOf(code).at(0).ms; };
    EXPECT_GE(at(kOpenSecond) - at(kOpenFirst), 95.0);
    EXPECT_GE(at(kDisplay) - at(kOpenSecond), 395.0);
    EXPECT_GE(at(kCloseSecond) - at(kCloseFirst), 245.0);
}

TEST_F(LinkTest, OpenTwiceKeepsTheFirstConnection) {
    open();
    EXPECT_EQ(PP_iOpen(), PP_E_ALREADY_OPEN);
    // The text still arrives, so the refused second open did not disturb the line.
    EXPECT_STREQ(PP_pszIdentification(), "PINPAD-SIM 1.0");
}

TEST_F(LinkTest, MissingDeviceFailsAndStaysClosed) {
    writeIni("");
    // Replaces the INI without calling iReadConfig: the failure below shows that PP_iOpen reads
    // the file itself.
    profile_.write("PADRIX.INI", "[PinPad]\nDevice=/dev/padrix-no-such-device\n");
    EXPECT_EQ(PP_iOpen(), PP_E_LINK);
    EXPECT_EQ(PP_iClose(), PP_E_NOT_OPEN);
    EXPECT_EQ(g_bOpen, 0);
}

TEST_F(LinkTest, EveryDeviceFunctionNeedsTheOpenState) {
    EXPECT_EQ(PP_iDisplay("x"), PP_E_NOT_OPEN);
    EXPECT_STREQ(PP_pszIdentification(), "");
    EXPECT_EQ(PP_iClose(), PP_E_NOT_OPEN);
    // The refusals come before anything is written to the line.
    EXPECT_TRUE(sim_->recording().commands().empty());
}

TEST_F(LinkTest, SilentSecondGreetingFailsTheOpen) {
    // A count of -1 keeps the fault in force for every matching request; without it a fault is
    // used up by one.
    sim_->add_fault(Fault::drop(kOpenSecond, -1));
    // The result of the frame layer is passed on, not folded into PP_E_LINK: the line works, only
    // the answer is missing.
    EXPECT_EQ(PP_iOpen(), PP_E_NO_FRAME);
    EXPECT_EQ(g_bOpen, 0);
    EXPECT_EQ(requestsOf(kOpenSecond).size(), 3u);
    EXPECT_EQ(PP_iClose(), PP_E_NOT_OPEN);
}

TEST_F(LinkTest, IdentificationIsTheLastPrintableRun) {
    struct Case {
        // The last run wins even when an earlier one is longer ("XY"), line ends or other
        // unprintable bytes after it do not count, and a run is cut to 63 characters. In "\x01XY"
        // the escape stops before X, which is no hexadecimal digit.
        Bytes answer;
        std::string expected;
    } cases[] = {
        {pinpad_sim::bytes_of("ABC\r\nDEF\r\n"), "DEF"},
        {pinpad_sim::bytes_of(std::string(100, 'Z')), std::string(63, 'Z')},
        {pinpad_sim::bytes_of("LONGER RUN\x01XY"), "XY"},
        {Bytes{0x00, 0x80, 0xFF}, ""},
        {pinpad_sim::bytes_of("MODEL 1\x80"), "MODEL 1"},
    };
    open();
    for (const Case &c : cases) {
        sim_->set_identification_bytes(c.answer);
        EXPECT_EQ(PP_pszIdentification(), c.expected);
    }
    // The connection stays open but the answer is lost. The empty result shows that neither the
    // text of the previous call nor part of a new one is handed out.
    sim_->add_fault(Fault::drop(kIdentify, -1));
    sim_->set_identification("SHOULD NOT APPEAR");
    EXPECT_STREQ(PP_pszIdentification(), "");
}

// ------------------------------------------------------------------ frames

TEST_F(LinkTest, SilentPinpadGivesNoFrameAfterThreeSends) {
    open();
    sim_->add_fault(Fault::drop(kIdentify, -1));
    uint8_t buf[8];
    int len = 0;
    EXPECT_EQ(iPinpadCommand(kIdentify, 0, nullptr, 200, kIdentification, 8, &len, buf, nullptr),
              PP_E_NO_FRAME);
    auto sends = requestsOf(kIdentify);
    // The first send and two repeats; the same limit of three holds for the silent greeting and
    // for the bad frames.
    ASSERT_EQ(sends.size(), 3u);
    // Each attempt waits one 200 ms slice, then pauses 200 ms.
    EXPECT_GE(sends[1].ms - sends[0].ms, 390.0);
    EXPECT_GE(sends[2].ms - sends[1].ms, 390.0);
}

TEST_F(LinkTest, NakCausesAnImmediateResend) {
    open();
    sim_->add_fault(Fault::nak(kIdentify));
    EXPECT_EQ(ident(), PP_OK);
    auto sends = requestsOf(kIdentify);
    ASSERT_EQ(sends.size(), 2u);
    // Without a pause: far below the 1500 ms time-out plus 200 ms.
    EXPECT_LT(sends[1].ms - sends[0].ms, 1000.0);
}

TEST_F(LinkTest, BadFramesAreAskedForAgain) {
    // Each fault strikes once, so the frame sent after the NAK is good. Byte 3 is the third
    // character of the response code, STX being byte 0. The 450 ms stall is long enough for the
    // reader to give the frame up.
    struct Case {
        const char *name;
        Fault fault;
    } cases[] = {
        {"wrong check byte", Fault::corrupt_check(kIdentify)},
        {"corrupt character", Fault::corrupt_byte(kIdentify, 3)},
        {"cut in the middle", Fault::cut(kIdentify)},
        {"slow byte inside the frame", Fault::delay(kIdentify, 450, 5)},
    };
    open();
    for (const Case &c : cases) {
        sim_->clear_recording();
        sim_->add_fault(c.fault);
        uint8_t buf[128];
        int len = 0;
        EXPECT_EQ(ident(128, &len, buf), PP_OK) << c.name;
        EXPECT_EQ(std::string(buf, buf + len), "PINPAD-SIM 1.0") << c.name;
        EXPECT_EQ(sim_->recording().naks_received(), 1u) << c.name;
    }
}

TEST_F(LinkTest, ThreeBadFramesGiveNoFrame) {
    open();
    sim_->add_fault(Fault::corrupt_check(kIdentify, -1));
    EXPECT_EQ(ident(), PP_E_NO_FRAME);
    // Three attempts but two NAKs: after the third bad frame no attempt is left, so nothing more
    // is asked for.
    EXPECT_EQ(sim_->recording().naks_received(), 2u);
}

TEST_F(LinkTest, StatusValuesMapToResults) {
    // Values without a row of their own give -13. The groups are not ranges: 308 lies between 307
    // and 311, which give -20, yet falls to -13, and 328 and 329 part 330 from 325 and 326.
    struct Case {
        uint16_t status;
        int16_t expected;
    } cases[] = {
        {191, -3},  {410, -3},  {192, -4},  {409, -4},  {306, -20},    {307, -20},
        {311, -20}, {312, -20}, {313, -20}, {314, -20}, {317, -20},    {318, -20},
        {320, -20}, {323, -20}, {405, -20}, {407, -20}, {321, -2},     {322, -2},
        {324, -31}, {325, -34}, {326, -34}, {330, -34}, {328, -32},    {329, -33},
        {426, -25}, {427, -25}, {0, -13},   {308, -13}, {0xFFFF, -13},
    };
    open();
    for (const Case &c : cases) {
        sim_->add_fault(Fault::status(kIdentify, c.status));
        EXPECT_EQ(ident(), c.expected) << "status " << c.status;
    }
    // The report is acknowledged like any good frame.
    const size_t n = std::size(cases);
    // The last ACK may reach the simulator after ident() has returned, hence the wait. The
    // recording still holds the open, so the equality also relies on the library sending no ACK
    // during it.
    EXPECT_TRUE(
        sim_->wait_for([n](const pinpad_sim::Recording &r) { return r.acks_received() == n; },
                       std::chrono::milliseconds(2000)));
}

TEST_F(LinkTest, UnexpectedAnswers) {
    // All of these are sound frames or a plain ACK with the wrong content, so they fail at once,
    // unlike a damaged frame. 0x9000 is the code of a status report, here with a byte too many.
    struct Case {
        const char *name;
        Fault fault;
    } cases[] = {
        {"ACK where a response is due", Fault::ack(kIdentify)},
        {"status report of three bytes", Fault::frame(kIdentify, 0x9000, {0x01, 0x02, 0x03})},
        {"wrong response code", Fault::wrong_code(kIdentify, 0x0007)},
        {"response code 0", Fault::frame(kIdentify, 0x0000, {0x41})},
        {"129 bytes for a capacity of 128", Fault::too_much_data(kIdentify, 129)},
    };
    open();
    for (const Case &c : cases) {
        sim_->clear_recording();
        sim_->add_fault(c.fault);
        // A length that no answer can have, so any write to it on failure shows.
        int len = -5;
        uint8_t buf[128];
        EXPECT_EQ(ident(128, &len, buf), PP_E_UNEXPECTED) << c.name;
        EXPECT_EQ(len, -5) << c.name << ": length set on failure";
    }
    // Exactly the capacity is fine; one byte more was acknowledged first.
    sim_->add_fault(Fault::too_much_data(kIdentify, 128));
    EXPECT_EQ(ident(), PP_OK);
    // The ACK of that answer may still be on its way: let it arrive before
    // the recording starts again, or it would be counted below.
    EXPECT_TRUE(sim_->wait_for(
        [](const pinpad_sim::Recording &r) {
            // The empty() test must come first, because back() on an empty list is undefined.
            return !r.events.empty() && r.events.back().kind == Event::Kind::kAckIn;
        },
        std::chrono::milliseconds(2000)));
    sim_->clear_recording();
    sim_->add_fault(Fault::too_much_data(kIdentify, 129));
    EXPECT_EQ(ident(), PP_E_UNEXPECTED);
    EXPECT_TRUE(
        sim_->wait_for([](const pinpad_sim::Recording &r) { return r.acks_received() == 1; },
                       std::chrono::milliseconds(2000)));
    // The oversized frame arrived undamaged, so it is acknowledged and then refused; a NAK would
    // only bring the same data again.
    EXPECT_EQ(sim_->recording().naks_received(), 0u);
}

TEST_F(LinkTest, NoiseBeforeTheAnswerIsDrainedAndTheRequestSentAgain) {
    open();
    sim_->add_fault(Fault::noise(kIdentify, {0x55, 0xAA, 0x00}, true));
    EXPECT_EQ(ident(), PP_OK);
    // Noise that contains no start of an answer leads to a second request, whereas a begun but
    // damaged answer is asked for again by NAK.
    EXPECT_EQ(requestsOf(kIdentify).size(), 2u);
}

TEST_F(LinkTest, CallbackStopsAReceiveWithoutSendingAnything) {
    open();
    // Drops the commands of the open, which would otherwise be counted in the sum at the end.
    sim_->clear_recording();
    uint8_t buf[32];
    int len = 0;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(
        iPinpadCommand(0, 0, nullptr, PP_WAIT_FOREVER_MS, kStringAnswer, 32, &len, buf, stopAtOnce),
        PP_E_ABORTED);
    EXPECT_LT(elapsedMs(t0), 1000.0);
    // The condition is never true, so this is a plain 100 ms pause in which a stray byte from the
    // library could still arrive and be recorded.
    sim_->wait_for([](const pinpad_sim::Recording &) { return false; },
                   std::chrono::milliseconds(100));
    const auto rec = sim_->recording();
    EXPECT_EQ(rec.naks_received() + rec.acks_received() + rec.requests().size(), 0u);
}

TEST_F(LinkTest, WaitByteSlices) {
    open();
    struct Case {
        uint32_t timeout;
        int slices;
    } cases[] = {{0, 1}, {200, 1}, {201, 2}, {1000, 5}};
    // The wait is cut into slices of 200 ms, rounded up, with the callback called once in each and
    // at least one slice: 201 ms makes two, 1000 ms five, and 0 still makes one.
    for (const Case &c : cases) {
        // Static, so the lambda can use it without a capture; only a lambda without captures
        // converts to the plain function pointer the library takes.
        static int calls;
        calls = 0;
        auto counter = []() -> int16_t {
            ++calls;
            return 0;
        };
        uint8_t b;
        EXPECT_EQ(iPinpadWaitByte(c.timeout, &b, counter), PP_E_TIMEOUT);
        EXPECT_EQ(calls, c.slices) << "time-out " << c.timeout;
    }
}

TEST_F(LinkTest, FloodOfNoiseEndsWithinTheTimeouts) {
    open();
    // Every request is answered with 3000 bytes of noise, so a drain that waited for silence
    // without a limit would hold up each attempt.
    sim_->add_fault(Fault::noise(kIdentify, Bytes(3000, 0x55), true, -1));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ident(), PP_E_NO_FRAME);
    EXPECT_LT(elapsedMs(t0), 20000.0);
}

TEST_F(LinkTest, DisappearingDeviceIsALinkFailureAtOnce) {
    open();
    sim_.stop();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ident(), PP_E_LINK);
    // Less than the 1500 ms time-out of a single attempt, so neither waiting nor repeating fits
    // in.
    EXPECT_LT(elapsedMs(t0), 1000.0);
    // The lost line does not close the connection by itself. The caller still has to close, and
    // that succeeds although nobody is there to take the closing commands.
    EXPECT_EQ(PP_iClose(), PP_OK);
}

// --------------------------------------------------------- transport library

TEST(TransportLibrary, OpensThroughPadrixTcp) {
    pinpad_sim::TcpSimulator sim;
    TempDir profile, cwd;
    const std::string lib = std::string(PADRIX_BINARY_DIR) + "/plugins/tcp/libpadrix_tcp.so";
    // Port 0 is refused when the library drives the line itself, but is valid with a transport
    // library.
    profile.write("PADRIX.INI", "[General]\nHwLib=" + lib + "\n[PinPad]\nPort=0\n");
    ScopedDirs dirs(cwd.path(), profile.path());
    const std::string address = "127.0.0.1:" + std::to_string(sim.port());
    // Must be set before PP_iOpen, because the transport connects during that call.
    setenv("PADRIX_TCP", address.c_str(), 1);
    ASSERT_EQ(PP_iOpen(), PP_OK);
    // Here 0 is a good handle, while a failed iLinkOpen on a serial line also leaves 0. Whether a
    // connection exists is told by g_bOpen, not by the handle.
    EXPECT_EQ(g_linkHandle, 0);  // ten times port 0
    EXPECT_STREQ(PP_pszIdentification(), "PINPAD-SIM 1.0");
    EXPECT_EQ(PP_iClose(), PP_OK);
    EXPECT_EQ(sim->recording().commands(),
              (std::vector<uint16_t>{kOpenFirst, kOpenSecond, kDisplay, kIdentify, kCloseFirst,
                                     kCloseSecond}));

    // Nobody listening: the transport's open fails, and so does PP_iOpen.
    sim.stop();
    EXPECT_EQ(PP_iOpen(), PP_E_LINK);
    // The environment belongs to the whole process, so the address is removed for the tests that
    // follow.
    unsetenv("PADRIX_TCP");
}

TEST(TransportLibrary, MissingLibraryOrFunctions) {
    TempDir profile, cwd;
    ScopedDirs dirs(cwd.path(), profile.path());
    profile.write("PADRIX.INI", "[General]\nHwLib=/nonexistent/libnothing.so\n");
    EXPECT_EQ(PP_iOpen(), PP_E_LINK);
    // A shared library without iSerialOpen is unloaded at once.
    profile.write("PADRIX.INI", "[General]\nHwLib=libm.so.6\n");
    EXPECT_EQ(PP_iOpen(), PP_E_LINK);
    EXPECT_EQ(g_bOpen, 0);
}

TEST(TransportLibrary, WithoutReadFunctionsEveryExchangeFails) {
    TempDir profile, cwd;
    ScopedDirs dirs(cwd.path(), profile.path());
    const std::string lib = std::string(PADRIX_BINARY_DIR) + "/libpadrix_partial_transport.so";
    profile.write("PADRIX.INI", "[General]\nHwLib=" + lib + "\n");

    // The open of the transport fails: its result is reported as -11.
    setenv("PARTIAL_TRANSPORT_OPEN", "-7", 1);
    EXPECT_EQ(PP_iOpen(), PP_E_LINK);
    EXPECT_EQ(g_bOpen, 0);
    unsetenv("PARTIAL_TRANSPORT_OPEN");

    // It opens, the greeting is written, but no answer can ever be read.
    intptr_t h = -1;
    // Relies on the PP_iOpen above: although it failed, it read the INI, and iLinkOpen uses the
    // transport library set there. Port 4 gives handle 40, ten times the port.
    ASSERT_EQ(iLinkOpen(4, 19200, 0, &h), LINK_OK);
    EXPECT_EQ(h, 40);
    uint8_t b;
    // A missing iSerialRxBlk or iSerialClear does not stop the library from being loaded; the
    // error appears only when the function is needed.
    EXPECT_EQ(iLinkReadByte(h, 10, &b), LINK_E_NO_FUNCTION);
    EXPECT_EQ(iLinkPurge(h), LINK_E_NO_FUNCTION);
    EXPECT_EQ(iLinkClose(h), LINK_OK);
    EXPECT_EQ(PP_iOpen(), PP_E_LINK);  // the first exchange fails at its first read
    EXPECT_EQ(g_bOpen, 0);
}
