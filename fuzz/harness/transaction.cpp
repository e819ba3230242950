/*
 * Runs the library through one card transaction on the fuzz line and checks its results and
 * outputs on the way. acquire() comes first: it drops the notes of the run before and opens the
 * library. purseQueries() then works on what the acquisition left open, and finish() closes the
 * library and makes the end-of-run checks. The driver functions answer from the attached fuzzpad
 * source, so installDriver() and the source have to be in place earlier. Driver results are shared
 * through driverResults() and the host's stop through g_stopAfter.
 */
#include "transaction.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "checks.h"
#include "fake_line.h"
#include "base/state.h"
#include "pinpad_model.h"

namespace fuzztx {

namespace {

using fuzzcheck::Guarded;
using fuzzcheck::require;

// Results the driver gave in this run: the library passes them on unchanged.
std::vector<int16_t> &driverResults() {
    static std::vector<int16_t> results;
    return results;
}

// Parameter record: a first byte below F0 gives result 0 and the data that
// follow; F0 and above give the result of the next two bytes and the data
// after them. The rest of the caller's buffer is filled with A5 bytes, as a
// driver that writes its whole buffer would.
int16_t PP_API readParameter(int16_t id, int16_t index, int16_t size, uint8_t *buffer) {
    fuzzpad::Bytes rec;
    fuzzpad::Source *src = fuzzpad::source();
    // The id fills the upper half of the key and the index the lower; the cast through uint16_t
    // keeps a negative index from spreading its sign over the id. A record F0 FF FE comes out as
    // result -2 with no data.
    const fuzzpad::Request rq{
        fuzzpad::Ask::kParameter,
        static_cast<uint32_t>(static_cast<uint16_t>(id)) << 16 | static_cast<uint16_t>(index),
        size,
        {}};
    if (src == nullptr || !src->next(rq, rec)) return -1;
    int16_t result = 0;
    size_t from = 1;
    if (!rec.empty() && rec[0] >= 0xF0) {
        result = rec.size() >= 3 ? static_cast<int16_t>(rec[1] << 8 | rec[2]) : -1;
        from = 3;
        driverResults().push_back(result);
    }
    if (size > 0 && buffer != nullptr) {
        std::memset(buffer, 0xA5, static_cast<size_t>(size));
        const size_t n = rec.size() > from ? rec.size() - from : 0;
        if (n > 0) std::memcpy(buffer, rec.data() + from, n < static_cast<size_t>(size) ? n : size);
    }
    return result;
}

int16_t PP_API driverMode() {
    fuzzpad::Bytes rec;
    fuzzpad::Source *src = fuzzpad::source();
    if (src == nullptr || !src->next({fuzzpad::Ask::kDriverMode}, rec) || rec.empty()) return 0;
    // Sign-extends the byte, so FF is mode -1.
    return static_cast<int8_t>(rec[0]);
}

// Polls still answered with 0 before the host asks to stop; a negative count means no stop. From
// 40, the 41st call returns 1 and the count falls to -1, so the stop is given once.
int16_t g_stopAfter = -1;

int16_t PP_API hostCallback() {
    if (g_stopAfter < 0) return 0;
    return g_stopAfter-- == 0 ? 1 : 0;
}

// A value the driver returned earlier in the run passes whatever it is; otherwise the result must
// be a known code and none of the three excluded here.
void requireCode(int16_t r, const char *what) {
    for (int16_t d : driverResults()) {
        if (r == d) return;
    }
    require(fuzzcheck::isCode(r) && r != PP_E_SWIPE_REQUIRED && r != PP_E_CHIP_INSERTED &&
                r != PP_E_ABORTED,
            what, r);
}

}  // namespace

void installDriver() {
    static const fuzzline::DriverSymbol kSymbols[] = {
        {"VCB_iReadParameter", reinterpret_cast<void *>(readParameter)},
        {"VCB_iGetMode", reinterpret_cast<void *>(driverMode)},
    };
    fuzzline::setDriverSymbols(kSymbols, sizeof kSymbols / sizeof kSymbols[0]);
}

Acquisition acquire(uint8_t variant) {
    Acquisition a;
    g_stopAfter = -1;
    driverResults().clear();
    require(PP_iOpen() == PP_OK, "open");

    static const char *const kDates[] = {"20240315", nullptr,   "00000000",
                                         "20991231", "2025011", "19990101"};
    Guarded track1(81), track2(41), pan(20), name(31), disc(61);
    PPCardRequest req{};
    req.wVersion = PP_CARD_REQUEST_VERSION;
    req.iTimeout = 30;
    req.pfnAbort = hostCallback;
    req.iAppType = static_cast<int16_t>(variant & 0x03);
    req.pszDate = kDates[(variant >> 2) % 6];
    req.pszTrack1 = track1.text();
    req.pszTrack2 = track2.text();
    req.pszPan = pan.text();
    req.pszName = name.text();
    req.pszTrack1Disc = disc.text();
    // Shares its low bits with the type and the date: 0x83 gives type 3, date 32 % 6 = 2 (all
    // zeros) and a stop after 40 + 3 * 8 = 64 polls.
    if (variant & 0x80) g_stopAfter = 40 + (variant & 0x1F) * 8;

    a.result = PP_iGetCard(&req);
    requireCode(a.result, "PP_iGetCard result");
    a.cardType = req.iCardType;
    for (const Guarded *g : {&track1, &track2, &pan, &name, &disc}) {
        const size_t n = g->checkText("card output");
        if (a.result != PP_OK) require(n == 0, "output left on failure");
    }
    if (a.result != PP_OK) {
        require(req.iCardType == 0 && req.wVerifyFlags == 0 && req.wAppCode == 0,
                "record fields left on failure");
    }
    return a;
}

void purseQueries(uint8_t variant) {
    // Cancels a countdown acquire() may have left, so that the callback does not stop the debit.
    g_stopAfter = -1;
    uint32_t balance = 0;
    requireCode(PP_iVCGetBalance(&balance), "PP_iVCGetBalance");
    requireCode(PP_iVCCheckPurse((variant & 1) ? "Saldo" : nullptr, &balance), "PP_iVCCheckPurse");
    {
        Guarded pan(20), name(31);
        requireCode(PP_iVCGetCardInfo(pan.text(), name.text()), "PP_iVCGetCardInfo");
        pan.checkText("purse PAN");
        name.checkText("purse name");
    }
    {
        Guarded sam(16);
        requireCode(PP_iVCGetSamInfo(sam.text()), "PP_iVCGetSamInfo");
        sam.check("SAM information");
    }
    // Bounded, since a source can go on giving log lines.
    for (int i = 0; i < 40; ++i) {
        Guarded line(57);
        const int16_t r = PP_iVCReadLog(line.text());
        requireCode(r, "PP_iVCReadLog");
        line.check("log line");
        if (r != PP_OK) break;
    }
    int16_t flag = -1;
    requireCode(PP_iVCBlackList(&flag), "PP_iVCBlackList");

    fuzzpad::Plan plan;
    plan.keysFromSource = true;
    plan.keysEndless = (variant & 0x40) != 0;
    fuzzpad::setPlan(plan);
    static const char *const kDates[] = {"20240315103000", "2025011510300", "20991231235959",
                                         "00000000000000"};
    Guarded record(100);
    PPDebitRequest d{};
    d.wSize = PP_DEBIT_REQUEST_SIZE;
    d.iTimeout = 20;
    d.pfnAbort = hostCallback;
    // Bits 1 to 3 give 0 to 700 (0x0A gives 5 * 100 = 500); bit 0x10 takes the largest value
    // instead.
    d.ulAmount = (variant & 0x10) ? 0xFFFFFFFFu : 100u * ((variant >> 1) & 7);
    d.wTerminal = static_cast<int16_t>(variant * 997);
    d.pszDate = kDates[(variant >> 5) & 3];
    d.pbRecord = record.data();
    const int16_t r = PP_iVCDebit(&d);
    // A key other than ENTER at the confirmation comes back as its value.
    if (r <= 0) requireCode(r, "PP_iVCDebit");
    record.check("debit record");
    requireCode(PP_iVCShowBalance(), "PP_iVCShowBalance");
}

void finish(const uint8_t *input, size_t size) {
    // Comes before the close, so that a run without end is reported as such, with the last 1500
    // characters of its trace.
    if (fuzzline::budgetSpent()) {
        const std::string &t = fuzzline::trace();
        std::fprintf(stderr, "trace end: %s\n",
                     t.substr(t.size() > 1500 ? t.size() - 1500 : 0).c_str());
        fuzzcheck::fail("the run waited for ever");
    }
    PP_iClose();
    require(!g_bOpen, "closed");
    require(fuzzpad::badRequests() == 0, "malformed request frame", fuzzpad::badRequests());
    require(fuzzline::driverLoads() == 0, "driver left loaded", fuzzline::driverLoads());
    fuzzcheck::checkTraceHasNo(fuzzline::trace(), fuzzpad::typedPins(), input, size);
    fuzzpad::detach();
}

}  // namespace fuzztx
