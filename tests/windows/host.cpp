// Linux side of the Windows suite: runs a Windows test program under Wine
// in a private prefix and serves it the simulated PIN-pad.
//
//   padrix-winsuite-host --prefix DIR [--bench] PROGRAM.exe
//
// The program asks on its standard output (lines starting with '@') and
// the host answers on its standard input:
//   @sim NAME    a fresh simulator set up for scenario NAME, its
//                pseudo-terminal mapped to COM5 and COM10 of the prefix; the
//                answer gives the settings to write ("ini", "vcb", "purse",
//                "hwlib", "tcp" lines), then "ready"
//   @stop        the simulator stopped (the device vanishes); "ready"
//   @linux NAME  the same scenario played with libpadrix on a simulator
//                of its own: "rec NAME=VALUE" lines, then "ready"
//   @bench WHAT  a Linux figure for the benchmark: "value MS", "ready"
//   @clear       the simulator's recording emptied; "ready"
// Every other line is the program's report, copied to standard output.
// The exit status is the program's.

#include <poll.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../tools/profilegen/oda_profiles.h"
#include "padrix.h"
#include "pinpad_sim/card.h"
#include "pinpad_sim/emv_card.h"
#include "pinpad_sim/purse_card.h"
#include "pinpad_sim/sam_card.h"
#include "pinpad_sim/script.h"
#include "pinpad_sim/server.h"
#include "scenarios.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using pinpad_sim::Script;

namespace {

// The macro holds the source directory fixed at build time, so the card files are found whatever
// the current directory is. The closing slash lets callers append a bare file name.
const std::string kCards = std::string(PADRIX_SOURCE_DIR) + "/sim/cards/";
const std::string kLinuxTcp = std::string(PADRIX_BINARY_DIR) + "/plugins/tcp/libpadrix_tcp.so";
const std::string kLinuxVcb = std::string(PADRIX_BINARY_DIR) + "/plugins/vcb/libpadrix_vcb_file.so";

// Used twice, to pace the simulator and to turn recorded bytes into line time in wireMs(). Both
// must use the same rate or the ratio of transaction to wire time means nothing.
constexpr int kBenchBaud = 19200;

const std::string kVisaPan = "4761739001010010";
// Both tracks are built from the same card number and carry the same digits after the separator,
// so a reader that compares them finds one card.
const std::string kTrack1 = "B" + kVisaPan + "^CARDHOLDER/TEST^25121010000000000000";
const std::string kTrack2 = kVisaPan + "=25121010000000000000";

// The key set is made on the first call and kept for the life of the process. The card profiles
// and the CA sections written to the ini both come from it; two separate sets could leave cards
// whose certificates do not match the configured keys.
const profilegen::KeySet &keys() {
    static const profilegen::KeySet k = profilegen::makeKeySet();
    return k;
}

// ------------------------------------------------------------ back office
std::string purseRecord() {
    // The record is positional: the blanks are part of the fields. The pieces after "N?57" add up
    // to 57 characters, so changing the width of one changes that sum. The label "PURSE A" is also
    // the one the purse scenario picks with choose_label().
    return std::string("N?57") + "5200" + "111111" + "  " + "PURSE A         " + "00" + "  " + "0" +
           "00" + "10000" + "00" + "05000" + "       " + "030";
}
std::string rangeRecord() {
    // Unlike the purse record, this one has its length computed. The body is 46 characters long,
    // so the record starts "W046? 0001". The buffer holds three digits and the terminator, which
    // limits the body to 999 characters.
    const std::string body = "? 0001" + std::string("0042") + "00000" + "0000000" + "00000000" +
                             "00" + "1XX" + "L" + "1619" + "603400";
    char count[4];
    std::snprintf(count, sizeof count, "%03zu", body.size());
    return "W" + std::string(count) + body;
}
// The two records go between quotes because they contain blanks; neither may contain a quote
// itself.
std::vector<std::string> backOffice() {
    return {"mode 0",
            "76 0  \"L00\" 01 00",
            "78 1  \"" + purseRecord() + "\"",
            "79 0  \"P00\" \"986\" \"2\" \",\" \"R$  \" \".\" \"1\" \"0\"",
            "88 0  \"R00\" 01 00",
            "87 1  \"" + rangeRecord() + "\""};
}

// ------------------------------------------------------------ scenario set-up
// What the side that runs a scenario writes before it starts.
struct Settings {
    // One entry may hold several lines separated by newlines, as the CA key sections do. The Linux
    // side writes it as it stands, while serve() splits it for the Windows program.
    std::vector<std::string> ini;  // lines appended to PADRIX.INI
    std::vector<std::string> vcb;  // PADRIX-VCB.TXT
    // The value "tcp" occurs too: it names the transport library where a purse driver is expected,
    // for purse-wrong-driver.
    std::string purse;             // PURSE.INI's driver: "file", "missing" or none
    std::string hwlib;             // [General] HwLib: "tcp", "missing", "vcb" or none
    // Zero means that no listener was started, and serve() then sends no "tcp" line.
    int tcpPort = 0;               // PADRIX-TCP.INI
};

// Loads the stock credit card and replaces, in memory, the whole generate_ac entry of each
// application by one that holds only this issuer data. The file on disk is left alone, so the
// scenarios that load it directly still see the original behaviour.
std::shared_ptr<pinpad_sim::CardModel> emvCardWithSamCheck() {
    std::ifstream in(kCards + "emv_credit_pse.json");
    auto profile = profilegen::Json::parse(in);
    for (auto &app : profile["applications"]) app["generate_ac"] = {{"iad", "06010C03A00000"}};
    return pinpad_sim::EmvCard::from_json(profile.dump());
}

// Looks the card up by name in the generated set. A missing name throws instead of returning null,
// so a renamed profile ends the run with a message rather than playing the scenario without a
// card.
std::shared_ptr<pinpad_sim::CardModel> sdaCard() {
    for (const auto &p : profilegen::profileSet(keys())) {
        if (p.name == "sda-ok")
            return pinpad_sim::EmvCard::from_json(profilegen::sdaProfile(p.card).dump());
    }
    throw std::runtime_error("no profile sda-ok");
}

// The profile generator's DDA or CDA card that passes.
std::shared_ptr<pinpad_sim::CardModel> odaCard(const std::string &name) {
    // The same sdaProfile() call as for the SDA card turns these descriptions into JSON; only the
    // set they are taken from differs.
    for (const auto &p : profilegen::odaProfileSet(keys())) {
        if (p.name == name)
            return pinpad_sim::EmvCard::from_json(profilegen::sdaProfile(p.card).dump());
    }
    throw std::runtime_error("no profile " + name);
}

std::shared_ptr<pinpad_sim::CardModel> acceptingSam() {
    // No entry is added to the table, so all this SAM has to answer with is its default, the
    // status 90 00 that ISO 7816 defines as success.
    auto sam = std::make_shared<pinpad_sim::TableCard>();
    sam->set_default({0x90, 0x00});
    return sam;
}

// Sets the simulator up for `name`; false when the scenario is unknown.
bool prepare(const std::string &name, pinpad_sim::Simulator &sim, Settings &s) {
    // Script steps that use this text wait for it on the display, so a card is presented only once
    // the library has asked for one. It must match the library's prompt.
    const std::string invite = "passe o Cartao";
    // These need no card or key beforehand, but must be listed or they would reach the last branch
    // and be refused as unknown. The disappearance in device-gone is arranged by Device::start().
    if (name == "connection" || name == "bad-input" || name == "device-gone") {
    } else if (name == "keypad") {
        // Two keys are pressed at once, before the program asks for anything, while the digits of
        // the string are left to the script.
        sim.press_keys({'1', '5'});
        sim.set_script(Script().type("4321").delay_ms(200));
    } else if (name == "pin") {
        sim.set_script(Script().pin("1234").delay_ms(100).pin("98765").delay_ms(100));
    } else if (name == "stripe") {
        // The swipe is made during set-up here; the getcard-swipe scenarios make theirs from the
        // script, 200 ms after the prompt.
        sim.swipe({kTrack1, kTrack2, ""});
    } else if (name == "smartcard") {
        sim.insert_card(pinpad_sim::load_card_file(kCards + "emv_credit_pse.json"));
        sim.insert_card(std::make_shared<pinpad_sim::SamCard>(), pinpad_sim::kSamSlot1);
        sim.set_script(Script().remove_when_asked(1));
    } else if (name == "getcard-swipe" || name == "getcard-swipe-packed") {
        sim.set_script(Script().swipe({kTrack1, kTrack2, ""}).when_screen(invite).after_ms(200));
    } else if (name == "getcard-emv") {
        sim.insert_card(acceptingSam(), pinpad_sim::kSamSlot1);
        sim.set_script(
            Script().insert(emvCardWithSamCheck()).when_screen(invite).after_ms(200).type("1234"));
    } else if (name == "emv-payment") {
        sim.set_script(Script()
                           .insert(pinpad_sim::load_card_file(kCards + "emv_credit_pse.json"))
                           .when_screen(invite)
                           .after_ms(200));
    } else if (name == "getcard-sda") {
        // The CA keys come from the same key set as the card built two lines below, which is what
        // lets the library check the card's signed data.
        s.ini.push_back(profilegen::caKeySections(keys()));
        sim.insert_card(acceptingSam(), pinpad_sim::kSamSlot1);
        sim.set_script(Script().insert(sdaCard()).when_screen(invite).after_ms(200).type("1234"));
    } else if (name == "getcard-dda" || name == "getcard-cda") {
        // One entry carries the general ODA settings followed by the CA key sections, joined
        // without a separator.
        s.ini.push_back(std::string(profilegen::kOdaIni) + profilegen::caKeySections(keys()));
        const auto card = odaCard(name == "getcard-dda" ? "dda-ok" : "cda-ok");
        sim.set_script(Script().insert(card).when_screen(invite).after_ms(200).type("1234"));
    } else if (name == "purse" || name == "purse-no-driver" || name == "purse-wrong-driver") {
        s.vcb = backOffice();
        // Three cases share the same card and back office and differ only in the driver: the right
        // one, a file that does not exist, and a library of another kind.
        s.purse = name == "purse" ? "file" : name == "purse-no-driver" ? "missing" : "tcp";
        sim.insert_card(pinpad_sim::load_card_file(kCards + "purse_card.json"));
        pinpad_sim::PurseSam::Config sc;
        sc.check = pinpad_sim::SamCheck::kCompute;
        sim.insert_card(std::make_shared<pinpad_sim::PurseSam>(sc), pinpad_sim::kSamSlot1);
        if (name == "purse") {
            // The label must be the one in purseRecord(). The confirmation key waits for the
            // "Confirma" screen, and the PIN comes after it in the script.
            sim.set_script(
                Script().choose_label("PURSE A").keys("\r").when_screen("Confirma").pin("1234"));
        } else {
            // Without the driver no purse is offered: the card's own
            // applications are.
            sim.set_script(Script().choose_label("CRED"));
        }
    } else if (name == "bench-transaction") {
        // Both cards are in place before the request, and the script has no prompt to wait for and
        // no delay. The measured time therefore holds no pause of the simulated cardholder's,
        // unlike getcard-emv with its 200 ms.
        sim.insert_card(acceptingSam(), pinpad_sim::kSamSlot1);
        sim.insert_card(emvCardWithSamCheck());
        sim.set_script(Script().type("1234"));
    } else if (name == "tcp") {
        s.hwlib = "tcp";
        sim.press_keys({'7'});
    } else if (name == "tcp-missing") {
        // No such library exists, so loading the transport is expected to fail. The listener is
        // started all the same, since usesTcp() goes by the name alone.
        s.hwlib = "missing";
    } else if (name == "tcp-incomplete") {
        // The library given as transport is the purse driver's: a file that exists but was built
        // for another role.
        s.hwlib = "vcb";
    } else {
        return false;
    }
    return true;
}

bool usesTcp(const std::string &name) {
    // With a start position of 0, rfind() can match only at the beginning, so this is a prefix
    // test. Any new scenario whose name starts with "tcp" gets a listener instead of a
    // pseudo-terminal.
    return name.rfind("tcp", 0) == 0;
}

// The simulator of the scenario in progress: a pseudo-terminal, or a TCP
// listener for the transport library.
struct Device {
    // After start() exactly one of pty and tcp is set, and users test pty to tell which.
    std::unique_ptr<pinpad_sim::PtySimulator> pty;
    std::unique_ptr<pinpad_sim::TcpSimulator> tcp;
    // Runs only for device-gone. It keeps a pointer to this Device, which must therefore stay
    // where it is until the thread is joined.
    std::thread watcher;
    Settings settings;

    // May be called only after start() has made a simulator, since with neither pointer set it
    // would go through a null tcp.
    pinpad_sim::Simulator &sim() { return pty ? pty->sim() : tcp->sim(); }

    // Makes the simulator first, because prepare() loads cards, keys and script into it. An
    // unknown name returns false with the simulator already running; the destructor stops it.
    bool start(const std::string &name) {
        if (usesTcp(name)) {
            tcp = std::make_unique<pinpad_sim::TcpSimulator>();
            // The port is known only once the listener exists, so it travels in the settings to
            // whoever writes the TCP configuration.
            settings.tcpPort = tcp->port();
        } else {
            pinpad_sim::Options o;
            // The other scenarios keep the default options, so only the benchmark transaction is
            // slowed to line speed.
            if (name == "bench-transaction") o.baud = kBenchBaud;
            pty = std::make_unique<pinpad_sim::PtySimulator>(o);
        }
        if (!prepare(name, sim(), settings)) return false;
        if (name == "device-gone") {
            // The PIN-pad goes away once it has been asked for the string.
            watcher = std::thread([this] {
                // Gives up after 20 s, so that the thread ends even if the command never comes;
                // the device then stays. The 300 ms let the request get under way before the line
                // drops.
                if (pty->sim().wait_for_command(0x0031, std::chrono::milliseconds(20000))) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    pty->stop();
                }
            });
        }
        return true;
    }
    void stop() {
        // The watcher uses the pseudo-terminal, so it has to finish before anything is torn down;
        // this can wait some 20 s if its command never came. A second call, from the destructor
        // after an explicit stop, finds nothing to join.
        if (watcher.joinable()) watcher.join();
        if (pty) pty->stop();
        if (tcp) tcp->stop();
    }
    ~Device() { stop(); }
};

// ------------------------------------------------------------ Linux reference
const winsuite::Api kLinuxApi = {
    PP_iOpen,         PP_iClose,         PP_pszIdentification,  PP_iDisplay,
    PP_iGetPIN,       PP_iGetCard,       PP_iGetString,         PP_iWaitKey,
    PP_iMagCardWait,  PP_iMagCardRead,   PP_iSCPower,           PP_iSCGetCapabilities,
    PP_iSCTransmit,   PP_iRemoveCard,    PP_iVCCheckPurse,      PP_iVCBlackList,
    PP_iVCDebit,      PP_iVCShowBalance, PP_iVCReadLog,         PP_iVCGetCardInfo,
    PP_iVCGetSamInfo, PP_iVCGetBalance,  PP_iEmvSetTransaction, PP_iEmvGetData,
    PP_iEmvComplete,  PP_pszResultText,  PP_pszLastError,
};

void writeLines(const std::string &path, const std::vector<std::string> &lines) {
    std::ofstream out(path, std::ios::binary);
    for (const auto &l : lines) out << l << "\n";
}

// The files of a scenario for the Linux library, in `dir`.
void writeLinuxFiles(const testsupport::TempDir &dir, const std::string &device,
                     const Settings &s) {
    // The device is an empty string for the TCP scenarios, which have no pseudo-terminal.
    std::vector<std::string> ini = {"[PinPad]", "Device=" + device, "SAM=1", "[Debug]",
                                    "FileName=trace.log"};
    if (!s.hwlib.empty()) {
        // Anything other than "tcp" or "vcb" gives a path in the scenario's own directory where no
        // file is ever created, so it is sure to be missing.
        const std::string lib = s.hwlib == "tcp"   ? kLinuxTcp
                                : s.hwlib == "vcb" ? kLinuxVcb
                                                   : dir.file("missing-transport.so");
        ini.insert(ini.end(), {"[General]", "HwLib=" + lib});
        writeLines(dir.file("PADRIX-TCP.INI"),
                   {"[Tcp]", "Host=127.0.0.1", "Port=" + std::to_string(s.tcpPort)});
    }
    // The scenario's lines go last because they can open sections of their own; placed earlier,
    // they would capture the keys that follow.
    ini.insert(ini.end(), s.ini.begin(), s.ini.end());
    writeLines(dir.file("PADRIX.INI"), ini);
    if (!s.vcb.empty()) writeLines(dir.file("PADRIX-VCB.TXT"), s.vcb);
    if (!s.purse.empty()) {
        const std::string driver = s.purse == "file"  ? kLinuxVcb
                                   : s.purse == "tcp" ? kLinuxTcp
                                                      : dir.file("missing-driver.so");
        writeLines(dir.file("PURSE.INI"), {"[VCB]", "Driver32=" + driver});
    }
}

// Plays a scenario inside this process, on a simulator separate from the one serving the Windows
// program, which is left undisturbed. The device starts before the files are written because its
// path or port goes into them. On return the locals go in reverse order: the directory setting,
// the device, then the temporary directory.
bool runLinux(const std::string &name, winsuite::Lines &out) {
    const winsuite::Scenario *sc = winsuite::findScenario(name);
    if (sc == nullptr) return false;
    testsupport::TempDir dir;
    Device dev;
    if (!dev.start(name)) return false;
    writeLinuxFiles(dir, dev.pty ? dev.pty->path() : "", dev.settings);
    testsupport::ScopedDirs in(dir.path(), dir.path());
    ::unsetenv("PADRIX_TCP");
    ::unsetenv("PADRIX_VCB_FILE");
    sc->run(kLinuxApi, out);
    // The call takes no handle: the session belongs to the whole process. Closing it here,
    // whatever the scenario did, keeps it from leaking into the next one.
    PP_iClose();
    return true;
}

// ------------------------------------------------------------ benchmark figures
// Line time of everything the recording saw go either way, at the pacing.
double wireMs(pinpad_sim::Simulator &sim) {
    using K = pinpad_sim::Event::Kind;
    // Frames and raw bytes count with their full length, an ACK or NAK as the single byte it is,
    // and other events as nothing.
    size_t bytes = 0;
    for (const auto &e : sim.recording().events) {
        switch (e.kind) {
            case K::kRequest:
            case K::kAnswer:
            case K::kBadFrame:
            case K::kNoiseIn:
            case K::kRawOut:
                bytes += e.raw.size();
                break;
            case K::kAckIn:
            case K::kNakIn:
            case K::kAckOut:
            case K::kNakOut:
                bytes += 1;
                break;
            default:
                break;
        }
    }
    // Ten bits per byte are the start bit, eight data bits and the stop bit. For example, 96 bytes
    // are 960 bits, which take 50 ms at 19200 baud.
    return bytes * 10.0 * 1000.0 / kBenchBaud;
}

// User and system time of all threads of this process, so the simulator's own work is included in
// the Linux figures. Only differences between two calls are of use.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// It stays at -1 until a transaction has been measured, so the program has to ask for
// "transaction" before "linux-wire".
double g_linuxWireMs = -1;  // line time of the last Linux transaction

// Linux figures for the benchmark program (same exchanges as its own).
bool benchLinux(const std::string &what, double &value) {
    // Measures one figure on a fresh simulator with its own files. An unknown name is noticed only
    // after the library has been opened, hence the close in the last branch.
    testsupport::TempDir dir;
    pinpad_sim::Options o;
    if (what == "transaction") o.baud = kBenchBaud;
    pinpad_sim::PtySimulator pty(o);
    Settings s;
    // The other two figures need nothing from the simulator beyond its plain answers, so they skip
    // the set-up.
    if (what == "transaction") prepare("bench-transaction", pty.sim(), s);
    writeLinuxFiles(dir, pty.path(), s);
    testsupport::ScopedDirs in(dir.path(), dir.path());
    if (PP_iOpen() != 0) return false;
    using Clock = std::chrono::steady_clock;
    if (what == "roundtrip") {
        const int n = 200;
        const auto t0 = Clock::now();
        for (int i = 0; i < n; ++i) PP_iDisplay("x");
        // The mean over 200 calls evens out scheduling noise: 500 ms in total would give 2.5 ms
        // each.
        value = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / n;
    } else if (what == "idle") {
        const double c0 = cpuSeconds();
        char text[8];
        // Nothing is scripted to type, so the call lasts until its 10 s timeout. What is measured
        // is the processor time spent waiting, not the elapsed time.
        PP_iGetString("x", 4, 10, 0, nullptr, text);
        value = (cpuSeconds() - c0) * 1000.0;
    } else if (what == "transaction") {
        char t1[81], t2[41], pan[20], name[31], disc[61];
        // The braces zero the whole structure, so the fields not set below reach the library as
        // zero or null instead of stack garbage.
        PPCardRequest r{};
        r.wVersion = PP_CARD_REQUEST_VERSION;
        r.iTimeout = 30;
        r.pszDate = winsuite::kDate;
        r.pszTrack1 = t1;
        r.pszTrack2 = t2;
        r.pszPan = pan;
        r.pszName = name;
        r.pszTrack1Disc = disc;
        const auto t0 = Clock::now();
        const int16_t res = PP_iGetCard(&r);
        value = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        // Read before PP_iClose, so that whatever closing exchanges is not counted.
        g_linuxWireMs = wireMs(pty.sim());
        if (res != 0) value = -res;
    } else {
        PP_iClose();
        return false;
    }
    PP_iClose();
    return true;
}

// ------------------------------------------------------------ the program
class Host {
public:
    Host(std::string prefix, std::string exe) : prefix_(std::move(prefix)), exe_(std::move(exe)) {}

    // Starts the wineserver, then the program with its standard input and output on two pipes, and
    // serves it until it exits. Shutting down goes the other way round: simulator, program,
    // wineserver. Returns the program's exit status, or 1 if a signal ended it.
    int run() {
        // Links left in the prefix would give these two ports a device. The simulator is only ever
        // mapped to COM5 and COM10.
        unlinkPort(7);
        unlinkPort(8);
        // Must come before the program: Wine would otherwise start a wineserver of its own,
        // outside this process's control.
        startServer();
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) throw std::runtime_error("pipe");
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            // The child drops the parent's ends. If it kept the writing end of its own input, it
            // would never see end of file there.
            close(toChild[1]);
            close(fromChild[0]);
            // The program runs in a temporary directory, which is why main() makes the paths
            // absolute. _exit() leaves without flushing the output buffers copied from the parent.
            if (chdir(work_.path().c_str()) != 0) _exit(127);
            setenv("WINEPREFIX", prefix_.c_str(), 1);
            setenv("WINEDEBUG", "-all", 1);
            unsetenv("PADRIX_TCP");
            unsetenv("PADRIX_VCB_FILE");
            // $PADRIX_WINE names another loader (64-bit Wine for 64-bit programs).
            const char *wine = std::getenv("PADRIX_WINE");
            execlp(wine != nullptr ? wine : "wine", "wine", exe_.c_str(),
                   static_cast<char *>(nullptr));
            // Reached only if the exec failed. Standard error was not redirected, so the message
            // appears on the host's own.
            std::perror("wine");
            _exit(127);
        }
        // Without closing its copy of the writing end, the host would itself keep the output pipe
        // open and never read an end of file.
        close(toChild[0]);
        close(fromChild[1]);
        out_ = fdopen(toChild[1], "w");
        // The prefix's service programs inherit the pipe too, so its end of
        // file does not mark the end of the program: its exit does.
        const int fd = fromChild[0];
        // Holds what has been read but not yet ended by a newline, since a read can stop in the
        // middle of a line. After "a\r\n@sto" the line "a" is printed and "@sto" waits for the
        // rest.
        std::string pending;
        int status = 0;
        bool exited = false;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            // The 200 ms limit makes the loop look at the program's state now and then. The exit
            // is checked only when no data is waiting, so output written just before the program
            // ended is still read.
            const int r = ::poll(&p, 1, 200);
            if (r > 0) {
                char buf[4096];
                const ssize_t n = ::read(fd, buf, sizeof buf);
                // End of file or an error on the pipe. The program has not been waited for yet in
                // this case, which is what `exited` records.
                if (n <= 0) break;
                pending.append(buf, static_cast<size_t>(n));
                size_t nl;
                while ((nl = pending.find('\n')) != std::string::npos) {
                    std::string l = pending.substr(0, nl);
                    pending.erase(0, nl + 1);
                    // Windows programs in text mode end lines with CR LF; a leftover CR would
                    // become part of a scenario name.
                    if (!l.empty() && l.back() == '\r') l.pop_back();
                    if (!l.empty() && l[0] == '@') {
                        // The request is carried out in full before more is read, so requests are
                        // answered in the order they came.
                        serve(l.substr(1));
                    } else {
                        std::cout << l << std::endl;
                    }
                }
                continue;
            }
            if (waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                break;
            }
        }
        // A last line without a newline is still reported, but is not served even if it starts
        // with '@'.
        if (!pending.empty()) std::cout << pending << std::endl;
        dev_.reset();
        // Only for the exit through the end of the pipe. A program already collected in the loop
        // cannot be waited for again.
        if (!exited) waitpid(pid, &status, 0);
        stopServer();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }

private:
    // The prefix's wineserver, started here in the foreground: as a child
    // of this process it is no session leader, so the pseudo-terminals it
    // opens for the COM ports never become its controlling terminal (whose
    // hang-up would signal it each time a simulator stops). Its output
    // stays off the program's pipe.
    void startServer() {
        server_ = fork();
        if (server_ == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            setenv("WINEPREFIX", prefix_.c_str(), 1);
            setenv("WINEDEBUG", "-all", 1);
            // -f keeps it in the foreground, so server_ remains its process number, and -p makes
            // it stay when no client is left. The CPU figures and the shutdown depend on both.
            execlp("wineserver", "wineserver", "-f", "-p", static_cast<char *>(nullptr));
            _exit(127);
        }
        // Wine programs find it by its socket; give it a moment to make one.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    void stopServer() {
        // With no server started, server_ is -1, and kill() would take that as every process the
        // user may signal.
        if (server_ <= 0) return;
        // Ends every process of the prefix (its service programs too), then
        // the server itself.
        const pid_t k = fork();
        if (k == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            setenv("WINEPREFIX", prefix_.c_str(), 1);
            execlp("wineserver", "wineserver", "-k", static_cast<char *>(nullptr));
            _exit(127);
        }
        int ks = 0;
        // Waits for the helper only if it could be started. The signal that follows covers a
        // server that is still running; one that has already ended keeps its process number until
        // it is waited for, so no other process can be hit.
        if (k > 0) waitpid(k, &ks, 0);
        kill(server_, SIGTERM);
        int status = 0;
        waitpid(server_, &status, 0);
        server_ = -1;
    }

    // CPU time the wineserver has used, in milliseconds.
    double serverCpuMs() const {
        std::ifstream in("/proc/" + std::to_string(server_) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The program name stands in parentheses and may itself contain blanks or parentheses, so
        // the search is for the last one.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) return -1;
        // Skipping the parenthesis and the blank after it leaves the third field first, which is
        // why the count below starts at 3. Fields 14 and 15 are the user and system time in clock
        // ticks.
        std::istringstream fields(stat.substr(close + 2));
        std::string f;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> f; ++i) {
            if (i == 14) utime = std::stoull(f);
            if (i == 15) stime = std::stoull(f);
        }
        // At 100 ticks per second, 25 user and 5 system ticks give 300 ms. The resolution is then
        // 10 ms.
        return (utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

    // The flush is essential: a stream on a pipe is block buffered, and the program would wait for
    // an answer still lying in this process.
    void reply(const std::string &text) {
        std::fputs((text + "\n").c_str(), out_);
        std::fflush(out_);
    }
    void unlinkPort(int n) {
        // The error is dropped on purpose: a link that is not there is the usual case.
        std::error_code ec;
        fs::remove(fs::path(prefix_) / "dosdevices" / ("com" + std::to_string(n)), ec);
    }
    void mapPort(int n, const std::string &target) {
        // create_symlink() fails if the name exists, so the link of the previous scenario has to
        // go first.
        unlinkPort(n);
        std::error_code ec;
        fs::create_symlink(target, fs::path(prefix_) / "dosdevices" / ("com" + std::to_string(n)),
                           ec);
    }

    // Carries out one request, given without its '@'. Each answer ends with a "ready" line or
    // consists of a single "error" line, which is why the failing branches return at once.
    void serve(const std::string &request) {
        const size_t sp = request.find(' ');
        const std::string verb = request.substr(0, sp);
        const std::string arg = sp == std::string::npos ? "" : request.substr(sp + 1);
        if (verb == "sim") {
            // The old device is stopped, and its watcher joined, before the new one is made, so
            // two simulators never serve the program at the same time.
            dev_.reset();
            dev_ = std::make_unique<Device>();
            if (!dev_->start(arg)) {
                reply("error unknown scenario");
                return;
            }
            // A TCP scenario has no terminal to map and leaves the port links as they were.
            if (dev_->pty) {
                mapPort(5, dev_->pty->path());
                mapPort(10, dev_->pty->path());
            }
            const Settings &s = dev_->settings;
            for (const auto &text : s.ini) {
                size_t at = 0;
                // Answers are read line by line, so each line needs its own "ini " prefix. Blank
                // lines are dropped: "[A]\nx=1\n\n[B]" gives three answers.
                while (at < text.size()) {
                    size_t end = text.find('\n', at);
                    if (end == std::string::npos) end = text.size();
                    if (end > at) reply("ini " + text.substr(at, end - at));
                    at = end + 1;
                }
            }
            for (const auto &l : s.vcb) reply("vcb " + l);
            if (!s.purse.empty()) reply("purse " + s.purse);
            if (!s.hwlib.empty()) reply("hwlib " + s.hwlib);
            if (s.tcpPort != 0) reply("tcp " + std::to_string(s.tcpPort));
            reply("ready");
        } else if (verb == "stop") {
            // The Device object is kept, only stopped, so a later request can still reach its
            // simulator.
            if (dev_) dev_->stop();
            reply("ready");
        } else if (verb == "linux") {
            winsuite::Lines lines;
            if (!runLinux(arg, lines)) {
                reply("error unknown scenario");
                return;
            }
            for (const auto &[k, v] : lines.items) reply("rec " + k + "=" + v);
            reply("ready");
        } else if (verb == "clear") {
            if (dev_) dev_->sim().clear_recording();
            reply("ready");
        } else if (verb == "bench" && (arg == "linux-wire" || arg == "server-cpu")) {
            // These two figures are only looked up, so they are handled before the general case,
            // where benchLinux() would refuse their names.
            char text[64];
            std::snprintf(text, sizeof text, "value %.3f",
                          arg == "linux-wire" ? g_linuxWireMs : serverCpuMs());
            reply(text);
            reply("ready");
        } else if (verb == "bench" && arg == "wire") {
            char text[64];
            // Covers the Windows side's simulator since the last "clear", or since its start if
            // there was none; -1 when there is no device.
            std::snprintf(text, sizeof text, "value %.3f", dev_ ? wireMs(dev_->sim()) : -1.0);
            reply(text);
            reply("ready");
        } else if (verb == "bench") {
            double value = 0;
            if (!benchLinux(arg, value)) {
                reply("error " + arg);
                return;
            }
            char text[64];
            std::snprintf(text, sizeof text, "value %.3f", value);
            reply(text);
            reply("ready");
        } else {
            reply("error unknown request");
        }
    }

    std::string prefix_, exe_;
    // The current directory of the Windows program, which lasts as long as the Host.
    testsupport::TempDir work_;
    std::unique_ptr<Device> dev_;
    pid_t server_ = -1;
    // The program's standard input. run() sets it before the first request can be read, so reply()
    // can rely on it.
    FILE *out_ = nullptr;
};

}  // namespace

int main(int argc, char **argv) {
    std::string prefix, exe;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--prefix" && i + 1 < argc) {
            prefix = argv[++i];
        } else if (a == "--help") {
            std::cout << "usage: padrix-winsuite-host --prefix WINEPREFIX PROGRAM.exe\n";
            return 0;
        } else {
            // Any argument not recognised is taken as the program and the last one wins, so an
            // option such as --bench placed before the program is simply replaced by it.
            exe = a;
        }
    }
    if (prefix.empty() || exe.empty()) {
        std::cerr << "usage: padrix-winsuite-host --prefix WINEPREFIX PROGRAM.exe\n";
        return 2;
    }
    try {
        // Both paths are made absolute here because the child changes directory before it starts
        // Wine, and relative ones would then point elsewhere.
        Host host(fs::absolute(prefix).string(), fs::absolute(exe).string());
        return host.run();
    } catch (const std::exception &e) {
        std::cerr << "padrix-winsuite-host: " << e.what() << "\n";
        return 1;
    }
}
