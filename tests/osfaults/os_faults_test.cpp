// Faults of the operating system under the library. For an open, a chip
// card transaction with its removal, a purse card debit and an open through
// the serial-transport library, each kind of system call is made to fail at
// one position after another. Every run must end with a result the
// interface defines (a success being the whole, exact outcome), leave no
// descriptor, file or library handle behind once the library is closed, and
// leave the library able to open again. The operating system's error stays
// beside the result code, never in its place.
//
// Calls that happen by the thousand (byte reads and their polls) are tried
// at the first positions and at positions spread over the rest;
// PADRIX_FAULTS_ALL=1 tries every position.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "acquire/bintable.h"
#include "acquire/getcard.h"
#include "link/link.h"
#include "padrix.h"
#include "pinpad_sim/card.h"
#include "pinpad_sim/sam_card.h"
#include "pinpad_sim/script.h"
#include "pinpad_sim/server.h"
#include "platform/platform.h"
#include "purse/params.h"
#include "purse/state.h"
#include "purse/vcb.h"
#include "support/back_office.h"
#include "support/card_request.h"
#include "support/debit_request.h"
#include "support/os_faults.h"
#include "support/purse_card_debit.h"
#include "support/sim_fixture.h"

using pinpad_sim::Script;
using testsupport::OsCall;
using testsupport::OsFaults;

namespace {

const std::string kCards = std::string(PADRIX_SOURCE_DIR) + "/sim/cards/";
const std::string kBuild = PADRIX_BINARY_DIR;

// The errno each kind of call fails with: what the system gives for a
// device that went away, a full disk or descriptor table, a refused setting.
int errorFor(OsCall c) {
    switch (c) {
        case OsCall::kOpen:
            return EACCES;
        case OsCall::kIsatty:
            return ENOTTY;
        case OsCall::kIoctl:
            return EPERM;
        case OsCall::kTcSetAttr:
            return EINVAL;
        case OsCall::kPoll:
            return ENOMEM;
        case OsCall::kStat:
            return ENOENT;
        case OsCall::kFOpen:
            return EMFILE;
        case OsCall::kFPuts:
        case OsCall::kFClose:
            return ENOSPC;
        default:
            return EIO;
    }
}

// Positions to fail out of `total` calls: all of them when few, else the
// first ones, the last and some spread between.
std::vector<long> positions(long total) {
    constexpr long kFirst = 3, kSpread = 3;
    const char *all = std::getenv("PADRIX_FAULTS_ALL");
    std::vector<long> out;
    if ((all != nullptr && all[0] == '1') || total <= kFirst + kSpread + 1) {
        for (long n = 1; n <= total; ++n) out.push_back(n);
        return out;
    }
    for (long n = 1; n <= kFirst; ++n) out.push_back(n);
    for (long i = 1; i <= kSpread; ++i)
        out.push_back(kFirst + (total - kFirst) * i / (kSpread + 1));
    out.push_back(total);
    return out;
}

// ------------------------------------------------------------ scenarios

// One run of a scenario: set-up outside the fault window, the calls under
// faults, then the checks of what came out.
class Scenario {
public:
    virtual ~Scenario() = default;
    virtual const char *name() const = 0;
    // Builds the peer and the files; the library is closed afterwards.
    virtual void prepare() = 0;
    // The library calls under faults, ending with the library closed.
    virtual void run() = 0;
    // The results are among the expected ones and a success is exact.
    virtual void check(bool fired) = 0;
    // Opens and closes again without faults.
    virtual void reopen() = 0;
    virtual void finish() = 0;

    // The fault of the run and the call it fired in ("" none yet).
    OsCall call = OsCall::kCount;
    bool interrupted = false;
    std::string firedIn;
    bool firedLast = false;  // the failed call was the export's last of its kind
    void mark(const char *export_) {
        const auto &s = testsupport::osfaults_detail::g_state;
        if (!firedIn.empty() || !s.fired) return;
        firedIn = export_;
        firedLast = s.calls[static_cast<int>(s.target)] == s.nth;
    }
    // A failed write of the line ends the exchange it belongs to with
    // PP_E_LINK: a library that ignored it would go on as if sent. Only the
    // export's last write may be one whose result it ignores by design
    // (the display cleared at the end).
    bool writeFailedIn(const char *export_) const {
        return call == OsCall::kWrite && !interrupted && firedIn == export_ && !firedLast;
    }
};

testsupport::SimConfig baseConfig() {
    testsupport::SimConfig c;
    // A failed read of Device must not reach a real port of the machine.
    c.pinpadIni = "Port=200\n";
    c.extraIni = "[General]\nBINFile=bin.dat\n";
    return c;
}

class OpenScenario : public Scenario {
public:
    const char *name() const override { return "open"; }
    void prepare() override { session_ = std::make_unique<testsupport::SimSession>(baseConfig()); }
    void run() override {
        open_ = PP_iOpen();
        mark("PP_iOpen");
        close_ = PP_iClose();
    }
    void check(bool) override {
        EXPECT_TRUE(open_ == 0 || open_ == PP_E_LINK || open_ == PP_E_NO_FRAME) << open_;
        if (writeFailedIn("PP_iOpen")) {
            EXPECT_EQ(open_, PP_E_LINK) << "a failed write went unseen";
        }
        EXPECT_EQ(close_, open_ == 0 ? 0 : PP_E_NOT_OPEN) << "closed after a failed open";
        result = open_;
    }
    void reopen() override {
        EXPECT_EQ(PP_iOpen(), 0);
        EXPECT_EQ(PP_iClose(), 0);
    }
    void finish() override { session_.reset(); }
    int16_t result = 0;

protected:
    std::unique_ptr<testsupport::SimSession> session_;
    int16_t open_ = 0, close_ = 0;
};

// PP_iGetCard of an EMV card (BIN table loaded from its file first, the
// trace on), the removal of the card, the close.
class ChipScenario : public OpenScenario {
public:
    const char *name() const override { return "chip transaction"; }
    void prepare() override {
        OpenScenario::prepare();
        session_->dir().write("bin.dat", std::string(2, '\0'));  // an empty table
        session_->sim().insert_card(pinpad_sim::load_card_file(kCards + "emv_credit_pse.json"));
        session_->sim().set_script(Script().remove_when_asked());
        vBinTableReset();
        ASSERT_EQ(PP_iOpen(), 0);
    }
    void run() override {
        request_.reset(10, "20260101");
        std::strcpy(request_.pan, "stale");
        std::strcpy(request_.track2, "stale");
        card_ = request_.run();
        mark("PP_iGetCard");
        remove_ = PP_iRemoveCard("", 1);
        mark("PP_iRemoveCard");
        close_ = PP_iClose();
    }
    void check(bool) override {
        // What an operating-system failure may turn into on this path: the
        // link's failure, a frame given up, a BIN file that could not be
        // read whole, a card answer lost with its frame.
        static const std::set<int16_t> kCard = {
            0, PP_E_LINK, PP_E_NO_FRAME, PP_E_BIN_FILE, PP_E_TIMEOUT, PP_E_UNEXPECTED};
        EXPECT_TRUE(kCard.count(card_)) << "PP_iGetCard " << card_;
        if (writeFailedIn("PP_iGetCard")) {
            EXPECT_EQ(card_, PP_E_LINK) << "a failed write went unseen";
        }
        if (writeFailedIn("PP_iRemoveCard")) {
            EXPECT_EQ(remove_, PP_E_LINK) << "a failed write went unseen";
        }
        EXPECT_TRUE(remove_ == 0 || remove_ == PP_E_LINK || remove_ == PP_E_NO_FRAME) << remove_;
        EXPECT_EQ(close_, 0);
        if (card_ == 0) {
            EXPECT_STREQ(request_.track2, "4761739001010010=30122011234500000000");
            EXPECT_STREQ(request_.pan, "4761739001010010");
            EXPECT_STREQ(request_.name, "CARTAO/CREDITO");
            EXPECT_EQ(request_.req.iCardType, 3);
            EXPECT_EQ(request_.req.wAppCode, 0x1010);
        }
        result = card_;
    }
    void finish() override {
        OpenScenario::finish();
        vBinTableReset();
    }

private:
    testsupport::CardRequest request_;
    int16_t card_ = 0, remove_ = 0;
};

// PP_iVCDebit of a purse card as a purse card acquisition leaves it: the
// back-office driver loaded from PURSE.INI, the card's and the SAM's
// commands, the confirmation key; then the close, which unloads the driver.
class DebitScenario : public OpenScenario {
public:
    const char *name() const override { return "purse debit"; }
    void prepare() override {
        vVcbUnload();
        OpenScenario::prepare();
        auto &dir = session_->dir();
        dir.write("PURSE.INI", testsupport::purseIni());
        dir.write("PADRIX-VCB.TXT", testsupport::purseDebitParameters());
        auto &sim = session_->sim();
        sim.insert_card(testsupport::purseCardForDebit());
        sim.insert_card(std::make_shared<pinpad_sim::SamCard>(), pinpad_sim::kSamSlot1);
        sim.set_script(Script().keys("\r").when_screen("Confirma"));
        ASSERT_EQ(PP_iOpen(), 0);
        ASSERT_EQ(PP_iSCPower(0, 0), 0);
        testsupport::openPurse(123456, 0x80);
        testsupport::purseCardRead();
    }
    void run() override {
        std::memset(record_, 'x', sizeof record_);
        req_ = testsupport::debitRequest(1000, "20261222214500", record_);
        debit_ = PP_iVCDebit(&req_);
        mark("PP_iVCDebit");
        close_ = PP_iClose();
    }
    void check(bool) override {
        // The link's failures, the back-office driver that could not be
        // loaded or lacks its function, a card or SAM answer lost (the
        // debit's own failure codes for a missing answer), and the debit
        // whose outcome the card's state could not tell once the line failed.
        static const std::set<int16_t> kDebit = {0,
                                                 PP_E_LINK,
                                                 PP_E_NO_FRAME,
                                                 PP_E_TIMEOUT,
                                                 PP_E_UNEXPECTED,
                                                 PP_E_SAM,
                                                 PP_E_VCB_NOT_LOADED,
                                                 PP_E_VCB_NO_FUNCTION,
                                                 PP_E_PURSE_FILE,
                                                 PP_E_OUTCOME_UNKNOWN};
        EXPECT_TRUE(kDebit.count(debit_)) << "PP_iVCDebit " << debit_;
        // A write that failed before the card's confirmation leaves the
        // debit failed or unknown; after it (the confirmation, the balance
        // screen) the debit stands, its proof possibly missing.
        if (writeFailedIn("PP_iVCDebit") && debit_ != PP_E_LINK) {
            EXPECT_TRUE(debit_ == PP_E_OUTCOME_UNKNOWN || debit_ == 0) << debit_;
        }
        EXPECT_EQ(close_, 0);
        if (debit_ == 0) {
            EXPECT_EQ(g_purse.balance, 122456u);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(record_) + 93, 4), "9000");
            EXPECT_EQ(record_[98], 'x');
        } else {
            EXPECT_EQ(g_purse.balance, 123456u) << "nothing taken off on a failure";
        }
        result = debit_;
    }
    void finish() override {
        OpenScenario::finish();
        vPurseForget();
        g_pursePicked = PurseParams{};
        vVcbUnload();
    }

private:
    uint8_t record_[testsupport::kDebitRecordRoom] = {};
    PPDebitRequest req_{};
    int16_t debit_ = 0;
};

// PP_iOpen and PP_iClose through the serial-transport library over TCP:
// its loading, its functions looked up, its unloading.
class TransportScenario : public Scenario {
public:
    const char *name() const override { return "open through the transport library"; }
    void prepare() override {
        tcp_ = std::make_unique<pinpad_sim::TcpSimulator>();
        dir_ = std::make_unique<testsupport::TempDir>();
        dir_->write("PADRIX.INI", "[General]\nHwLib=" + kBuild + "/plugins/tcp/libpadrix_tcp.so\n");
        dirs_ = std::make_unique<testsupport::ScopedDirs>(dir_->path(), dir_->path());
        ::setenv("PADRIX_TCP", ("127.0.0.1:" + std::to_string(tcp_->port())).c_str(), 1);
    }
    void run() override {
        open_ = PP_iOpen();
        mark("PP_iOpen");
        close_ = PP_iClose();
    }
    void check(bool) override {
        EXPECT_TRUE(open_ == 0 || open_ == PP_E_LINK || open_ == PP_E_NO_FRAME) << open_;
        if (writeFailedIn("PP_iOpen")) {
            EXPECT_EQ(open_, PP_E_LINK) << "a failed write went unseen";
        }
        EXPECT_EQ(close_, open_ == 0 ? 0 : PP_E_NOT_OPEN);
        result = open_;
    }
    void reopen() override {
        // The simulator serves one client at a time: it must have seen the
        // last connection end first, which may take it a moment.
        int16_t r = PP_iOpen();
        for (int i = 0; i < 20 && r == PP_E_LINK; ++i) {
            plat::sleepMs(100);
            r = PP_iOpen();
        }
        EXPECT_EQ(r, 0);
        EXPECT_EQ(PP_iClose(), 0);
    }
    void finish() override {
        ::unsetenv("PADRIX_TCP");
        dirs_.reset();
        dir_.reset();
        tcp_.reset();
    }
    int16_t result = 0;

private:
    std::unique_ptr<pinpad_sim::TcpSimulator> tcp_;
    std::unique_ptr<testsupport::TempDir> dir_;
    std::unique_ptr<testsupport::ScopedDirs> dirs_;
    int16_t open_ = 0, close_ = 0;
};

// Closes the descriptors opened since `before` (what an unloaded transport
// library left behind).
void closeLeftOver(const std::set<int> &before) {
    for (int fd : testsupport::descriptors()) {
        if (!before.count(fd)) ::close(fd);
    }
}

std::unique_ptr<Scenario> make(const std::string &which) {
    if (which == "Open") return std::make_unique<OpenScenario>();
    if (which == "Chip") return std::make_unique<ChipScenario>();
    if (which == "Debit") return std::make_unique<DebitScenario>();
    return std::make_unique<TransportScenario>();
}

int16_t resultOf(Scenario &s) {
    if (auto *o = dynamic_cast<OpenScenario *>(&s)) return o->result;
    return static_cast<TransportScenario &>(s).result;
}

// ------------------------------------------------------------ the loop

struct Param {
    const char *scenario;
    OsCall call;
    bool interrupted = false;  // fails with EINTR: the layer tries again
};

void PrintTo(const Param &p, std::ostream *os) {
    *os << p.scenario << ", " << testsupport::osCallName(p.call)
        << (p.interrupted ? " interrupted" : "");
}

std::string paramName(const testing::TestParamInfo<Param> &info) {
    return std::string(info.param.scenario) + "_" + testsupport::osCallName(info.param.call) +
           (info.param.interrupted ? "_interrupted" : "");
}

class OsFault : public testing::TestWithParam<Param> {};

TEST_P(OsFault, EachFailureEndsCleanlyAndTheLibraryOpensAgain) {
    const Param p = GetParam();
    const int error = p.interrupted ? EINTR : errorFor(p.call);
    OsFaults faults;

    // A run without faults: the count of calls of this kind, and a success.
    const std::set<int> before = testsupport::descriptors();
    const int fds = static_cast<int>(before.size());
    auto scenario = make(p.scenario);
    scenario->prepare();
    faults.restart();
    scenario->run();
    const long total = faults.calls(p.call);
    scenario->check(false);
    ASSERT_EQ(resultOf(*scenario), 0) << "the run without faults";
    scenario->finish();
    if (total == 0) GTEST_SKIP() << scenario->name() << " makes no " << osCallName(p.call);

    std::map<int16_t, int> outcomes;
    for (long n : positions(total)) {
        SCOPED_TRACE(std::string(scenario->name()) + ": " + osCallName(p.call) + " number " +
                     std::to_string(n) + " of " + std::to_string(total) + " fails");
        scenario = make(p.scenario);
        scenario->prepare();
        faults.restart();
        faults.failNth(p.call, n, error);
        scenario->call = p.call;
        scenario->interrupted = p.interrupted;
        scenario->run();
        const bool fired = faults.fired();
        faults.noFault();
        scenario->check(fired);
        const int16_t r = resultOf(*scenario);
        ++outcomes[r];
        if (p.interrupted) {
            EXPECT_EQ(r, 0) << "an interrupted call is made again";
        }
        if (fired && r == PP_E_LINK &&
            (p.call == OsCall::kOpen || p.call == OsCall::kRead || p.call == OsCall::kWrite)) {
            EXPECT_EQ(lLinkLastOsError(), error) << "the system's error is kept beside the result";
        }
        EXPECT_EQ(faults.liveFiles(), 0) << "files left open";
        EXPECT_EQ(faults.liveLibraries(), 0) << "libraries left loaded";
        if (fired && faults.failedSymbol() == "iSerialClose") {
            // A transport library without its close function cannot be
            // asked to let go of its connection; it is unloaded all the
            // same, and what it held stays with it: the test lets it go.
            scenario->finish();
            EXPECT_EQ(testsupport::openDescriptors(), fds + 1) << "the connection it held";
            closeLeftOver(before);
            continue;
        }
        scenario->reopen();
        scenario->finish();
        EXPECT_EQ(testsupport::openDescriptors(), fds) << "descriptors left open";
        if (HasFailure()) break;
    }
    std::ostringstream summary;
    for (const auto &[r, count] : outcomes) summary << " " << r << " x" << count;
    std::printf("%s, %s %s (%ld calls): results%s\n", scenario->name(), osCallName(p.call),
                p.interrupted ? "interrupted" : "fails", total, summary.str().c_str());
}

std::vector<Param> params() {
    using C = OsCall;
    const std::vector<OsCall> serial = {C::kRead, C::kWrite, C::kPoll, C::kTcFlush, C::kClose};
    const std::vector<OsCall> files = {C::kFOpen, C::kFGets, C::kFClose};
    std::vector<Param> out;
    auto add = [&out](const char *scenario, const std::vector<OsCall> &calls) {
        for (OsCall c : calls) out.push_back({scenario, c});
    };
    add("Open", serial);
    add("Open", files);
    add("Open", {C::kOpen, C::kIoctl, C::kIsatty, C::kTcGetAttr, C::kTcSetAttr, C::kStat});
    add("Chip", serial);
    add("Chip", files);
    add("Chip", {C::kFRead, C::kFPuts});
    add("Debit", serial);
    add("Debit", files);
    add("Debit", {C::kFPuts, C::kDlOpen, C::kDlSym, C::kDlClose});
    add("Transport", {C::kDlOpen, C::kDlSym, C::kDlClose});
    // A signal that interrupts a wait, a read or a write changes nothing.
    for (OsCall c : {C::kRead, C::kWrite, C::kPoll}) out.push_back({"Chip", c, true});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Calls, OsFault, testing::ValuesIn(params()), paramName);

}  // namespace
