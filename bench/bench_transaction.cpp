// Whole transactions against the simulated PIN-pad paced at a line speed:
// PP_iGetCard with an EMV chip card (static data authentication with the
// largest keys, offline PIN, the first GENERATE AC checked by the SAM), and
// PP_iGetCard with a purse card followed by PP_iVCDebit; and the EMV
// completion alone (PP_iEmvComplete with issuer authentication, a script
// before and one after the second GENERATE AC).
//
// Per speed it reports, for the best of a few runs:
//   elapsed_ms  from the first byte of the card's power-on request to the
//               last byte on the line, as the simulator's recording times it
//   wire_ms     the line time of every byte that crossed in that window
//   ratio       elapsed / wire
//   lib_med_us, lib_max_us
//               the library's own time per exchange: from the arrival of the
//               last byte of an answer to the write of the next request
//   ack_med_us  from the arrival of a frame's check byte to the ACK's write
//   byte_med_us, byte_max_us
//               from the arrival of a byte to the next byte the library
//               sends, over every such pair (ACKs and requests alike)
//   write_med_us
//               the time the library's writes spend in the system call (the
//               pseudo-terminal's, not the library's)
//   late_med_us from the moment the line has carried the last byte of an
//               answer to the library's read of it: the simulator's waking
//               and the pseudo-terminal
//   pickup_med_us
//               from the library's write of a request on an idle line to the
//               moment the simulator saw its first byte: the pseudo-terminal
//               and the simulator's waking
// Unpaced (baud 0) the line takes no time: elapsed_ms is what the two sides
// add, wire_ms and ratio are 0.
//
// The library's reads and writes are timed at the system-call boundary:
// the benchmark is linked with --wrap=read,--wrap=write and looks only at
// the calls made on the benchmark's own thread (the simulator serves the
// line from a thread of its own).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../tools/profilegen/oda_profiles.h"
#include "padrix.h"
#include "pinpad_sim.h"
#include "pinpad_sim/emv_card.h"
#include "pinpad_sim/issuer.h"
#include "pinpad_sim/purse_card.h"
#include "pinpad_sim/sam_card.h"
#include "support/tempdir.h"

// ------------------------------------------------- system-call timing

namespace {

using SteadyClock = std::chrono::steady_clock;

struct IoMark {
    SteadyClock::time_point at;    // return of a read, entry of a write
    SteadyClock::time_point done;  // return of a write
    bool write;
    uint32_t count;
    uint8_t head[16];  // first bytes of a write
};

constexpr size_t kMarksMax = 1 << 20;
IoMark *g_marks = nullptr;
std::atomic<size_t> g_markCount{0};
thread_local bool t_watched = false;

void mark(bool write, const void *data, size_t count) {
    if (!t_watched || g_marks == nullptr) return;
    const size_t i = g_markCount.load(std::memory_order_relaxed);
    if (i >= kMarksMax) return;
    IoMark &m = g_marks[i];
    m.at = SteadyClock::now();
    m.write = write;
    m.count = static_cast<uint32_t>(count);
    std::memset(m.head, 0, sizeof m.head);
    if (write) std::memcpy(m.head, data, std::min(count, sizeof m.head));
    g_markCount.store(i + 1, std::memory_order_relaxed);
}

}  // namespace

extern "C" ssize_t __real_read(int fd, void *buf, size_t count);
extern "C" ssize_t __real_write(int fd, const void *buf, size_t count);

extern "C" ssize_t __wrap_read(int fd, void *buf, size_t count) {
    const ssize_t n = __real_read(fd, buf, count);
    if (n > 0) mark(false, buf, static_cast<size_t>(n));
    return n;
}

extern "C" ssize_t __wrap_write(int fd, const void *buf, size_t count) {
    if (count == 0 || !t_watched) return __real_write(fd, buf, count);
    mark(true, buf, count);
    const size_t i = g_markCount.load(std::memory_order_relaxed);
    const ssize_t n = __real_write(fd, buf, count);
    if (i > 0 && i <= kMarksMax) g_marks[i - 1].done = SteadyClock::now();
    return n;
}

namespace {

// ------------------------------------------------------------ figures

struct Figures {
    int16_t result = 0;
    // The window opens at the first request instead of the card's power-on
    // (the completion, which powers nothing).
    bool fromFirstRequest = false;
    double elapsedMs = 0;
    double wireMs = 0;
    size_t bytes = 0;
    size_t exchanges = 0;
    double libMedianUs = 0;
    double libWorstUs = 0;
    double ackMedianUs = 0;
    double writeMedianUs = 0;
    double byteMedianUs = 0, byteWorstUs = 0;
    double deliveryMedianUs = 0;
    double pickupMedianUs = 0;
    double ratio() const { return wireMs > 0 ? elapsedMs / wireMs : 0; }
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double microseconds(SteadyClock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// A stretch of time spent waiting for the cardholder: neither wire time nor
// the library's.
struct Pause {
    SteadyClock::time_point from, to;
    bool holds(SteadyClock::time_point t) const { return t >= from && t < to; }
};

bool paused(const std::vector<Pause> &pauses, SteadyClock::time_point t) {
    return std::any_of(pauses.begin(), pauses.end(), [t](const Pause &p) { return p.holds(t); });
}

bool isPowerOn(const IoMark &m) {
    static const char kFrame[] =
        "\x02"
        "1001"
        "0002"
        "0002";
    return m.write && std::memcmp(m.head, kFrame, sizeof kFrame - 1) == 0;
}

// Gaps of the library's own between what it read and what it wrote next,
// from the write of the customer card's power-on request on.
void libraryTimes(const std::vector<Pause> &pauses, Figures *f) {
    std::vector<double> perExchange, acks, writes, bytes;
    bool byteGapTaken = false;
    const size_t n = g_markCount.load();
    size_t i = 0;
    while (i < n && !isPowerOn(g_marks[i])) ++i;
    bool haveRead = false;
    SteadyClock::time_point lastRead{};
    for (; i < n; ++i) {
        const IoMark &m = g_marks[i];
        if (!m.write) {
            haveRead = true;
            byteGapTaken = false;
            lastRead = m.at;
            continue;
        }
        if (paused(pauses, m.at)) continue;
        writes.push_back(microseconds(m.done - m.at));
        if (!haveRead) continue;
        const double gap = microseconds(m.at - lastRead);
        if (!byteGapTaken) bytes.push_back(gap);
        byteGapTaken = true;
        if (m.count == 1 && m.head[0] == pinpad_sim::kAck) {
            acks.push_back(gap);
        } else if (m.head[0] == pinpad_sim::kStx) {
            perExchange.push_back(gap);
            haveRead = false;  // the next request waits for its own answer
        }
    }
    f->exchanges = perExchange.size();
    f->libMedianUs = median(perExchange);
    f->libWorstUs =
        perExchange.empty() ? 0 : *std::max_element(perExchange.begin(), perExchange.end());
    f->ackMedianUs = median(acks);
    f->writeMedianUs = median(writes);
    f->byteMedianUs = median(bytes);
    f->byteWorstUs = bytes.empty() ? 0 : *std::max_element(bytes.begin(), bytes.end());
}

using Kind = pinpad_sim::Event::Kind;

bool onTheLine(Kind k) {
    return k == Kind::kRequest || k == Kind::kAnswer || k == Kind::kAckIn || k == Kind::kNakIn ||
           k == Kind::kAckOut || k == Kind::kNakOut || k == Kind::kBadFrame ||
           k == Kind::kNoiseIn || k == Kind::kRawOut;
}

bool fromTheHost(Kind k) {
    return k == Kind::kRequest || k == Kind::kAckIn || k == Kind::kNakIn || k == Kind::kBadFrame ||
           k == Kind::kNoiseIn;
}

size_t lineBytes(const pinpad_sim::Event &e) {
    return e.raw.empty() ? 1 : e.raw.size();  // ACK and NAK carry no raw bytes
}

// One event's bytes on the line: requests are timed at their last byte in,
// answers at their first byte out.
struct Span {
    SteadyClock::time_point first, last;
};

Span span(const pinpad_sim::Event &e, SteadyClock::duration byte) {
    const auto length = byte * static_cast<long>(lineBytes(e));
    if (fromTheHost(e.kind)) return {e.time - length, e.time};
    return {e.time, e.time + length};
}

// The waits for the cardholder's key: from the end of a screen that asks for
// a confirmation to the first byte of the key poll's answer carrying a key.
std::vector<Pause> cardholderPauses(const pinpad_sim::Recording &rec, SteadyClock::duration byte) {
    std::vector<Pause> out;
    bool asking = false;
    Pause p{};
    for (const auto &e : rec.events) {
        if (e.kind == Kind::kScreen && e.text.find("Confirma") != std::string::npos) {
            asking = true;
            p.from = SteadyClock::time_point::max();
            continue;
        }
        if (!asking) continue;
        if (e.kind == Kind::kAckOut && p.from == SteadyClock::time_point::max()) {
            p.from = span(e, byte).last;
        } else if (e.kind == Kind::kAnswer && e.code == 0x0045 && !e.data.empty()) {
            p.to = span(e, byte).first;
            out.push_back(p);
            asking = false;
        }
    }
    return out;
}

SteadyClock::duration byteTime(int baud) {
    if (baud <= 0) return SteadyClock::duration::zero();
    return std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::duration<double>(10.0 / baud));
}

// Elapsed and wire time from the recording, from the first byte of the
// customer card's power-on request, leaving out the cardholder's pauses.
void lineTimes(const pinpad_sim::Recording &rec, int baud, const std::vector<Pause> &pauses,
               Figures *f) {
    const SteadyClock::duration byte = byteTime(baud);
    bool started = false;
    SteadyClock::time_point start{}, end{};
    for (const auto &e : rec.events) {
        if (!onTheLine(e.kind)) continue;
        const Span s = span(e, byte);
        if (!started) {
            const bool powerOn = e.kind == Kind::kRequest && e.code == 0x1001 &&
                                 e.data.size() == 2 && e.data[1] == pinpad_sim::kCustomerSlot;
            const bool first = f->fromFirstRequest && e.kind == Kind::kRequest;
            if (!powerOn && !first) continue;
            started = true;
            start = s.first;
        }
        if (paused(pauses, s.first)) continue;
        end = std::max(end, s.last);
        f->bytes += lineBytes(e);
    }
    SteadyClock::duration elapsed = end - start;
    for (const Pause &p : pauses) elapsed -= p.to - p.from;
    f->elapsedMs = started ? std::chrono::duration<double, std::milli>(elapsed).count() : 0;
    f->wireMs =
        static_cast<double>(f->bytes) * std::chrono::duration<double, std::milli>(byte).count();
}

// ------------------------------------------------------------ sessions

// A simulator paced at `baud`, a scratch directory with PADRIX.INI naming
// its line (and the trace when asked), run as the current directory.
class Session {
public:
    Session(int baud, bool trace, const std::string &extraIni) : pty_(options(baud)) {
        std::string ini = "[PinPad]\nDevice=" + pty_.path() + "\n";
        if (baud > 0) ini += "Speed=" + std::to_string(baud) + "\n";
        if (trace) ini += "[Debug]\nFileName=" + dir_.file("trace.log") + "\n";
        dir_.write("PADRIX.INI", ini + extraIni);
        dirs_ = std::make_unique<testsupport::ScopedDirs>(dir_.path(), dir_.path());
    }
    ~Session() {
        PP_iClose();
        dirs_.reset();
        pty_.stop();
    }
    pinpad_sim::Simulator &sim() { return pty_.sim(); }
    const testsupport::TempDir &dir() const { return dir_; }

private:
    static pinpad_sim::Options options(int baud) {
        pinpad_sim::Options o;
        o.baud = baud;
        return o;
    }
    testsupport::TempDir dir_;
    pinpad_sim::PtySimulator pty_;
    std::unique_ptr<testsupport::ScopedDirs> dirs_;
};

// How late the last byte of each of the simulator's answers reached the
// library after the line had carried it: the simulator's waking and the
// pseudo-terminal, not the library. The library's reads deliver the
// simulator's bytes in order, so counting bytes pairs them.
void deliveryTimes(const pinpad_sim::Recording &rec, SteadyClock::duration byte, Figures *f) {
    std::vector<double> late;
    const size_t n = g_markCount.load();
    size_t i = 0, readBytes = 0, sentBytes = 0;
    for (const auto &e : rec.events) {
        if (!onTheLine(e.kind) || fromTheHost(e.kind)) continue;
        sentBytes += lineBytes(e);
        while (i < n && readBytes < sentBytes) {
            if (!g_marks[i].write) readBytes += g_marks[i].count;
            ++i;
        }
        if (readBytes < sentBytes) break;
        if (e.kind == Kind::kAnswer)
            late.push_back(microseconds(g_marks[i - 1].at - span(e, byte).last));
    }
    f->deliveryMedianUs = median(late);
}

// How long after the library's write the simulator saw each request begin
// on an idle line: the pseudo-terminal and the simulator's waking again.
// The simulator's bytes from the library are the library's writes in order.
void pickupTimes(const pinpad_sim::Recording &rec, SteadyClock::duration byte, Figures *f) {
    std::vector<double> pickup;
    const size_t n = g_markCount.load();
    size_t i = 0, written = 0, received = 0;
    SteadyClock::time_point lineFree{};
    for (const auto &e : rec.events) {
        if (!onTheLine(e.kind) || !fromTheHost(e.kind)) continue;
        const size_t first = received;  // index of the event's first byte
        received += lineBytes(e);
        // The write that carried the event's first byte.
        while (i < n && (!g_marks[i].write || written + g_marks[i].count <= first)) {
            if (g_marks[i].write) written += g_marks[i].count;
            ++i;
        }
        if (i >= n) break;
        const Span s = span(e, byte);
        if (e.kind == Kind::kRequest && g_marks[i].at > lineFree) {
            pickup.push_back(microseconds(s.first - g_marks[i].at));
        }
        lineFree = s.last;
    }
    f->pickupMedianUs = median(pickup);
}

void measure(const pinpad_sim::Recording &rec, int baud, Figures *f) {
    const std::vector<Pause> pauses = cardholderPauses(rec, byteTime(baud));
    lineTimes(rec, baud, pauses, f);
    libraryTimes(pauses, f);
    deliveryTimes(rec, byteTime(baud), f);
    pickupTimes(rec, byteTime(baud), f);
}

// Runs `body` with the library's reads and writes timed.
template <typename Body>
int16_t watched(Body body) {
    g_markCount.store(0);
    t_watched = true;
    const int16_t r = body();
    t_watched = false;
    return r;
}

struct CardOutputs {
    char track1[80] = {}, track2[40] = {}, pan[20] = {}, name[27] = {}, disc[80] = {};
    PPCardRequest req{};
    explicit CardOutputs(const char *date) {
        req.wVersion = PP_CARD_REQUEST_VERSION;
        req.iTimeout = 20;
        req.pszDate = date;
        req.pszTrack1 = track1;
        req.pszTrack2 = track2;
        req.pszPan = pan;
        req.pszName = name;
        req.pszTrack1Disc = disc;
    }
};

// ------------------------------------------------------------ chip card

const profilegen::KeySet &keys() {
    static const profilegen::KeySet k = profilegen::makeKeySet();
    return k;
}

void appendBytes(profilegen::Bytes &to, const profilegen::Bytes &from) {
    to.insert(to.end(), from.begin(), from.end());
}

// The SDA card of the profile generator with the 1984-bit keys (CA exponent
// 65537, issuer exponent 3), its CVM list asking for the plaintext PIN
// checked by the card, signed again over the changed record, and issuer
// application data that make a domestic card's cryptogram go to the SAM.
// For the completion the card also offers issuer authentication and
// carries a CDOL2.
nlohmann::ordered_json chipCard(bool completion = false) {
    using profilegen::fromHex;
    profilegen::SdaCard c;
    c.ca = &keys().caLargest;
    c.issuer = &keys().issuerLargest;
    c.caIndex = profilegen::kDefaultCaIndex + 1;
    if (completion) c.aip[0] |= 0x04;
    std::vector<profilegen::RecordSpec> recs = profilegen::sdaRecords(c);
    for (auto &r : recs) {
        bool cvmList = false;
        for (auto &o : r.objects) {
            if (o.tag == 0x8E) {
                cvmList = true;
                o.value = fromHex(
                    "0000000000000000"
                    "0100"
                    "1F00");
            }
        }
        if (cvmList && completion) r.objects.push_back({0x8D, fromHex("8A02910A95059F3704")});
    }
    profilegen::Bytes staticData;
    for (const auto &r : recs) {
        if (r.oda) appendBytes(staticData, r.staticPart());
    }
    const auto ssad = profilegen::makeSignedStaticData(*c.issuer, staticData, c.aip, c.sig);
    for (auto &r : recs) {
        for (auto &o : r.objects) {
            if (o.tag == 0x93) o.value = ssad.signature;
        }
    }
    profilegen::Bytes afl;
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    for (const auto &r : recs) {
        afl.insert(afl.end(), {static_cast<uint8_t>(r.sfi << 3), static_cast<uint8_t>(r.record),
                               static_cast<uint8_t>(r.record), static_cast<uint8_t>(r.oda)});
        records.push_back(
            {{"sfi", r.sfi}, {"record", r.record}, {"hex", profilegen::toHex(r.data())}});
    }
    nlohmann::ordered_json app = {{"aid", profilegen::toHex(c.aid)},
                                  {"label", c.label},
                                  {"priority", 1},
                                  {"aip", profilegen::toHex(c.aip)},
                                  {"afl", profilegen::toHex(afl)},
                                  {"records", records},
                                  {"pin", "1234"},
                                  {"generate_ac", {{"iad", "06010C03A00000"}}}};
    return {{"type", "emv"}, {"applications", nlohmann::ordered_json::array({app})}};
}

Figures chipTransaction(int baud, bool trace) {
    static const std::string profile = chipCard().dump();
    Session s(baud, trace, profilegen::caKeySections(keys()));
    Figures f;
    if (PP_iOpen() != 0) {
        f.result = -11;
        return f;
    }
    pinpad_sim::SamCard::Config sam;
    sam.files = {{"6F62", {}}, {"C3", {}}};
    s.sim().insert_card(std::make_shared<pinpad_sim::SamCard>(sam), pinpad_sim::kSamSlot1);
    s.sim().insert_card(pinpad_sim::EmvCard::from_json(profile));
    s.sim().set_script(pinpad_sim::Script().type("1234"));
    s.sim().clear_recording();
    CardOutputs out(profilegen::kDefaultDate);
    f.result = watched([&] { return PP_iGetCard(&out.req); });
    measure(s.sim().recording(), baud, &f);
    return f;
}

// The completion alone: after the chip acquisition, the issuer's answer
// with its ARPC and a script before and after the final cryptogram.
Figures completionTransaction(int baud, bool trace) {
    static const std::string profile = chipCard(true).dump();
    Session s(baud, trace, profilegen::caKeySections(keys()));
    Figures f;
    if (PP_iOpen() != 0) {
        f.result = -11;
        return f;
    }
    pinpad_sim::SamCard::Config sam;
    sam.files = {{"6F62", {}}, {"C3", {}}};
    s.sim().insert_card(std::make_shared<pinpad_sim::SamCard>(sam), pinpad_sim::kSamSlot1);
    s.sim().insert_card(pinpad_sim::EmvCard::from_json(profile));
    s.sim().set_script(pinpad_sim::Script().type("1234"));
    CardOutputs out(profilegen::kDefaultDate);
    if (PP_iEmvSetTransaction(0x00, 2500, 0, 986, 2, "120000") != 0 || PP_iGetCard(&out.req) != 0) {
        f.result = -1;
        return f;
    }
    uint8_t data[1024];
    int16_t len = sizeof data;
    if (PP_iEmvGetData(nullptr, 0, data, &len) != 0) {
        f.result = -2;
        return f;
    }
    static const pinpad_sim::IssuerRules rules = pinpad_sim::issuer_from_json(R"({"scripts": [
        {"template": "71", "id": "00000001", "commands": ["84240000081122334455667788"]},
        {"template": "72", "id": "00000002", "commands": ["04DA9F4F0B0A0B0C1122334455667788"]}]})");
    const pinpad_sim::IssuerAnswer answer =
        pinpad_sim::issuer_answer(rules, pinpad_sim::Bytes(data, data + len));
    s.sim().clear_recording();
    f.fromFirstRequest = true;
    f.result = watched([&] {
        return PP_iEmvComplete(1, answer.arc.c_str(), answer.issuerData.data(),
                               static_cast<int16_t>(answer.issuerData.size()));
    });
    measure(s.sim().recording(), baud, &f);
    return f;
}

// ------------------------------------------------- DDA and CDA chip cards

// The profile generator's DDA (AIP 38 00) or CDA (39 00) card with the
// 1984-bit CA and issuer keys and a 1024-bit ICC key.
std::string odaCard(bool cda) {
    static const profilegen::RsaKeyPair icc = profilegen::generateRsaKey(1024, 65537);
    profilegen::SdaCard c;
    c.ca = &keys().caLargest;
    c.issuer = &keys().issuerLargest;
    c.caIndex = profilegen::kDefaultCaIndex + 1;
    c.icc = &icc;
    c.aip = {static_cast<uint8_t>(cda ? 0x39 : 0x38), 0x00};
    return profilegen::sdaProfile(c).dump();
}

Figures odaTransaction(int baud, bool trace, bool cda) {
    static const std::string ddaProfile = odaCard(false);
    static const std::string cdaProfile = odaCard(true);
    Session s(baud, trace, std::string(profilegen::kOdaIni) + profilegen::caKeySections(keys()));
    Figures f;
    if (PP_iOpen() != 0) {
        f.result = -11;
        return f;
    }
    s.sim().insert_card(pinpad_sim::EmvCard::from_json(cda ? cdaProfile : ddaProfile));
    s.sim().set_script(pinpad_sim::Script().type("1234"));
    s.sim().clear_recording();
    CardOutputs out(profilegen::kDefaultDate);
    f.result = watched([&] { return PP_iGetCard(&out.req); });
    measure(s.sim().recording(), baud, &f);
    return f;
}

Figures ddaTransaction(int baud, bool trace) {
    return odaTransaction(baud, trace, false);
}

Figures cdaTransaction(int baud, bool trace) {
    return odaTransaction(baud, trace, true);
}

// ------------------------------------------------------------ purse card

std::string purseBackOffice() {
    const std::string purse =
        "N?57"
        "5200"
        "111111"
        "  "
        "PURSE A         "
        "00"
        "  "
        "0"
        "00"
        "10000"
        "00"
        "05000"
        "       "
        "030";
    const std::string range =
        "? 0001"
        "0042"
        "00000"
        "0000000"
        "00000000"
        "00"
        "1XX"
        "L"
        "1619"
        "603400";
    char count[4];
    std::snprintf(count, sizeof count, "%03zu", range.size());
    return "mode 0\n76 0  \"L00\" 01 00\n78 1  \"" + purse +
           "\"\n79 0  \"P00\" \"986\" \"2\" \",\" \"R$  \" \".\" \"1\" \"0\"\n"
           "88 0  \"R00\" 01 00\n63 0  \"ABCDEFGHIJKLMNOPQRST\"\n81 0  \"12345678901\"\n"
           "84 0  \"ABCDEF\"\n87 1  \"W" +
           std::string(count) + range + "\"\n";
}

// The simulator's purse card, with the purse's key file and the answers of
// a debit added from the moment the debit selects that file.
class DebitingPurseCard : public pinpad_sim::CardModel {
public:
    explicit DebitingPurseCard(pinpad_sim::PurseCard::Config config)
        : card_(std::move(config)), debit_(std::make_shared<pinpad_sim::TableCard>()) {
        debit_->on("A0 A4 00 F1 02 52 20", "90 00");
        debit_->on("A0 A4 00 F1 02 52 ??", "61 0D");  // the purse file
        debit_->on("A0 C0 00 00 0D", "85 0B C4 00 00 00 00 00 00 00 00 00 10 90 00");
        debit_->on("A0 B0 00 00 03", "00 27 10 90 00");  // 10000, the purse's balance
        debit_->on("A0 D6 00 00 *", "90 00");
        debit_->on("A0 86 00 00 08 *", "90 00");
        debit_->on("A0 B0 00 00 18", "00112233445566778899AABBCCDDEEFF 0102030405060708 90 00");
    }
    pinpad_sim::Bytes atr() override { return card_.atr(); }
    pinpad_sim::Bytes transmit(std::span<const uint8_t> command) override {
        static const uint8_t kKeyFile[] = {0xA0, 0xA4, 0x00, 0xF1, 0x02, 0x52, 0x20};
        if (command.size() == sizeof kKeyFile &&
            std::memcmp(command.data(), kKeyFile, sizeof kKeyFile) == 0) {
            debiting_ = true;
        }
        return debiting_ ? debit_->transmit(command) : card_.transmit(command);
    }
    void power_off() override {
        debiting_ = false;
        card_.power_off();
    }

private:
    pinpad_sim::PurseCard card_;
    std::shared_ptr<pinpad_sim::TableCard> debit_;
    bool debiting_ = false;
};

Figures purseTransaction(int baud, bool trace) {
    Session s(baud, trace, "");
    s.dir().write("PURSE.INI", "[VCB]\nDriver32=" + std::string(PADRIX_BINARY_DIR) +
                                   "/plugins/vcb/libpadrix_vcb_file.so\n");
    s.dir().write("PADRIX-VCB.TXT", purseBackOffice());
    Figures f;
    if (PP_iOpen() != 0) {
        f.result = -11;
        return f;
    }
    pinpad_sim::SamCard::Config sc;
    sc.files["C3"] = {0xC3, 0x90};  // key level 2
    s.sim().insert_card(std::make_shared<pinpad_sim::SamCard>(sc), pinpad_sim::kSamSlot1);
    pinpad_sim::PurseCard::Config card;
    card.auth = pinpad_sim::PurseCard::Auth::kSam;
    s.sim().insert_card(std::make_shared<DebitingPurseCard>(card));
    s.sim().set_script(pinpad_sim::Script().keys("\r").when_screen("Confirma"));
    s.sim().clear_recording();
    CardOutputs out("20261225");
    uint8_t record[128] = {};
    PPDebitRequest debit{};
    debit.wSize = PP_DEBIT_REQUEST_SIZE;
    debit.iTimeout = 20;
    debit.ulAmount = 1000;
    debit.wTerminal = 1234;
    debit.pszDate = "20261225120000";
    debit.pbRecord = record;
    f.result = watched([&] {
        const int16_t r = PP_iGetCard(&out.req);
        return r != 0 ? r : PP_iVCDebit(&debit);
    });
    measure(s.sim().recording(), baud, &f);
    return f;
}

// ------------------------------------------------------------ benchmarks

constexpr int kRuns = 3;  // the best run counts: the machine is shared

void report(benchmark::State &state, Figures (*run)(int, bool)) {
    const int baud = static_cast<int>(state.range(0));
    const bool trace = state.range(1) != 0;
    if (g_marks == nullptr) g_marks = new IoMark[kMarksMax];
    Figures best;
    best.elapsedMs = std::numeric_limits<double>::max();
    std::vector<double> medians;
    for (auto _ : state) {
        for (int i = 0; i < kRuns; ++i) {
            const Figures f = run(baud, trace);
            if (f.result != 0) {
                state.SkipWithError(("result " + std::to_string(f.result)).c_str());
                return;
            }
            medians.push_back(f.libMedianUs);
            if (f.elapsedMs < best.elapsedMs) best = f;
        }
    }
    state.counters["elapsed_ms"] = best.elapsedMs;
    state.counters["wire_ms"] = best.wireMs;
    state.counters["ratio"] = best.ratio();
    state.counters["bytes"] = static_cast<double>(best.bytes);
    state.counters["exchanges"] = static_cast<double>(best.exchanges);
    state.counters["lib_med_us"] = *std::min_element(medians.begin(), medians.end());
    state.counters["lib_max_us"] = best.libWorstUs;
    state.counters["ack_med_us"] = best.ackMedianUs;
    state.counters["write_med_us"] = best.writeMedianUs;
    state.counters["byte_med_us"] = best.byteMedianUs;
    state.counters["byte_max_us"] = best.byteWorstUs;
    state.counters["late_med_us"] = best.deliveryMedianUs;
    state.counters["pickup_med_us"] = best.pickupMedianUs;
    state.SetLabel(std::string(baud > 0 ? std::to_string(baud) + " baud" : "unpaced") +
                   (trace ? " / trace" : " / no trace"));
}

void BM_ChipTransaction(benchmark::State &state) {
    report(state, chipTransaction);
}

void BM_PurseTransaction(benchmark::State &state) {
    report(state, purseTransaction);
}

void BM_CompletionTransaction(benchmark::State &state) {
    report(state, completionTransaction);
}

void BM_DdaTransaction(benchmark::State &state) {
    report(state, ddaTransaction);
}

void BM_CdaTransaction(benchmark::State &state) {
    report(state, cdaTransaction);
}

void odaSpeeds(benchmark::internal::Benchmark *b) {
    b->Args({19200, 1});
    b->Args({115200, 1});
    b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void speeds(benchmark::internal::Benchmark *b) {
    for (int baud : {9600, 19200, 38400, 115200, 0}) b->Args({baud, 1});
    b->Args({115200, 0});
    b->Args({0, 0});
    b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_ChipTransaction)->Apply(speeds);
BENCHMARK(BM_PurseTransaction)->Apply(speeds);
BENCHMARK(BM_CompletionTransaction)->Apply(speeds);
BENCHMARK(BM_DdaTransaction)->Apply(odaSpeeds);
BENCHMARK(BM_CdaTransaction)->Apply(odaSpeeds);

}  // namespace
