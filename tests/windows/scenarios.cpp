// The scenarios of the Windows suite: what a host program does with the
// exports, written once for both libraries. The simulated PIN-pad of each
// is set up by the Linux host (tests/windows/host.cpp) under the same name.

#include "scenarios.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace winsuite {

const ExportName kExports[kExportCount] = {
    {"PP_iOpen", 1},
    {"PP_iClose", 2},
    {"PP_pszIdentification", 3},
    {"PP_iDisplay", 10},
    {"PP_iGetPIN", 11},
    {"PP_iGetCard", 12},
    {"PP_iGetString", 13},
    {"PP_iWaitKey", 14},
    {"PP_iMagCardWait", 15},
    {"PP_iMagCardRead", 16},
    {"PP_iSCPower", 17},
    {"PP_iSCGetCapabilities", 18},
    {"PP_iSCTransmit", 19},
    {"PP_iRemoveCard", 20},
    {"PP_iVCCheckPurse", 40},
    {"PP_iVCBlackList", 41},
    {"PP_iVCDebit", 42},
    {"PP_iVCShowBalance", 43},
    {"PP_iVCReadLog", 44},
    {"PP_iVCGetCardInfo", 45},
    {"PP_iVCGetSamInfo", 46},
    {"PP_iVCGetBalance", 47},
    {"PP_iEmvSetTransaction", 21},
    {"PP_iEmvGetData", 22},
    {"PP_iEmvComplete", 23},
};

std::string hex(const uint8_t *bytes, size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

std::string printable(const char *text, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        }
    }
    return out;
}

namespace {

// ------------------------------------------------------------ callbacks
int g_calls = 0;
int16_t PP_API stopAtOnce() {
    ++g_calls;
    return 1;
}
int16_t PP_API neverStop() {
    ++g_calls;
    return 0;
}

long elapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - since)
                                 .count());
}

// ------------------------------------------------------------ records
struct CardRecord {
    char track1[81], track2[41], pan[20], name[31], disc[61];
    PPCardRequest req{};
    PPCardRequestPacked packed{};

    CardRecord(int16_t timeout, int16_t appType) {
        for (char *out : {track1, track2, pan, name, disc}) std::strcpy(out, "stale");
        req.wVersion = PP_CARD_REQUEST_VERSION;
        req.iTimeout = timeout;
        req.iAppType = appType;
        req.pszDate = kDate;
        req.pszTrack1 = track1;
        req.pszTrack2 = track2;
        req.pszPan = pan;
        req.pszName = name;
        req.pszTrack1Disc = disc;
        req.iCardType = req.wVerifyFlags = req.wAppCode = 7;
        req.bPurseByte = 7;
    }
    void pack() {
        packed.wVersion = PP_CARD_REQUEST_PACKED_VERSION;
        packed.iTimeout = req.iTimeout;
        packed.pfnAbort = req.pfnAbort;
        packed.iAppType = req.iAppType;
        packed.pszDate = req.pszDate;
        packed.pszTrack1 = track1;
        packed.pszTrack2 = track2;
        packed.pszPan = pan;
        packed.pszName = name;
        packed.pszTrack1Disc = disc;
        packed.iCardType = packed.wVerifyFlags = packed.wAppCode = 7;
        packed.bPurseByte = 7;
    }
    void report(Lines &out, const std::string &p, int16_t cardType, int16_t flags, int16_t app,
                uint8_t purseByte) const {
        out.put(p + ".track1", track1);
        out.put(p + ".track2", track2);
        out.put(p + ".pan", pan);
        out.put(p + ".name", name);
        out.put(p + ".track1disc", disc);
        out.put(p + ".cardType", cardType);
        out.put(p + ".verifyFlags", flags);
        out.put(p + ".appCode", app);
        out.put(p + ".purseByte", purseByte);
    }
    void report(Lines &out, const std::string &p) const {
        report(out, p, req.iCardType, req.wVerifyFlags, req.wAppCode, req.bPurseByte);
    }
    void reportPacked(Lines &out, const std::string &p) const {
        report(out, p, packed.iCardType, packed.wVerifyFlags, packed.wAppCode, packed.bPurseByte);
    }
};

// ------------------------------------------------------------ scenarios

// Every device export before PP_iOpen, then the connection's own results.
void connection(const Api &a, Lines &out) {
    char buf[300] = {};
    int16_t len = 0;
    uint32_t balance = 0;
    uint8_t bytes[300] = {};
    const uint8_t select[] = {0x00, 0xA4, 0x04, 0x00, 0x00};
    PPPinRequest pin{};
    PPCardRequest card{};
    PPDebitRequest debit{};
    out.put("closed.ident", a.identification());
    out.put("closed.display", a.display("x"));
    out.put("closed.getPin", a.getPin(&pin));
    out.put("closed.getCard", a.getCard(&card));
    out.put("closed.getString", a.getString("x", 4, 1, 0, nullptr, buf));
    out.put("closed.waitKey", a.waitKey(1, nullptr));
    out.put("closed.magCardWait", a.magCardWait(1, nullptr));
    out.put("closed.magCardRead", a.magCardRead(1, sizeof buf, buf));
    out.put("closed.scPower", a.scPower(0, 0));
    out.put("closed.scGetCapabilities", a.scGetCapabilities(0, 0x0300, &len, bytes));
    out.put("closed.scTransmit", a.scTransmit(0, sizeof select, select, &len, bytes));
    out.put("closed.removeCard", a.removeCard("x", 1));
    out.put("closed.vcCheckPurse", a.vcCheckPurse("", &balance));
    int16_t flag = 0;
    out.put("closed.vcBlackList", a.vcBlackList(&flag));
    debit.wSize = PP_DEBIT_REQUEST_SIZE;
    out.put("closed.vcDebit", a.vcDebit(&debit));
    out.put("closed.vcShowBalance", a.vcShowBalance());
    out.put("closed.vcReadLog", a.vcReadLog(buf));
    out.put("closed.vcGetCardInfo", a.vcGetCardInfo(buf, buf + 100));
    out.put("closed.vcGetSamInfo", a.vcGetSamInfo(buf));
    out.put("closed.vcGetBalance", a.vcGetBalance(&balance));
    out.put("close.closed", a.close());

    out.put("open", a.open());
    out.put("open.again", a.open());
    out.put("ident", a.identification());
    out.put("display", a.display("  Ola\rmundo"));
    out.put("close", a.close());
    out.put("close.again", a.close());
    out.put("reopen", a.open());
    out.put("reopen.ident", a.identification());
    out.put("reclose", a.close());
}

// Display, keys (two queued), a callback that stops the wait and one that
// never does, string entry.
void keypad(const Api &a, Lines &out) {
    out.put("open", a.open());
    out.put("display", a.display("Tecle algo"));
    out.put("display.long", a.display(std::string(200, 'A').c_str()));
    out.put("key1", a.waitKey(5, nullptr));
    out.put("key2", a.waitKey(5, nullptr));
    g_calls = 0;
    auto t0 = std::chrono::steady_clock::now();
    out.put("key.stopped", a.waitKey(10, stopAtOnce));
    out.put("key.stopped.fast", elapsedMs(t0) < 3000 ? "yes" : "no");
    out.put("key.stopped.called", g_calls > 0 ? "yes" : "no");
    g_calls = 0;
    t0 = std::chrono::steady_clock::now();
    out.put("key.runsOut", a.waitKey(1, neverStop));
    out.put("key.runsOut.called", g_calls > 0 ? "yes" : "no");
    const long ms = elapsedMs(t0);
    out.put("key.runsOut.inTime", ms >= 900 && ms < 4000 ? "yes" : "no");
    char text[40];
    std::memset(text, 'x', sizeof text);
    out.put("string", a.getString("Codigo:", 8, 10, 0, nullptr, text));
    out.put("string.text", printable(text, std::strlen(text)));
    std::memset(text, 'x', sizeof text);
    out.put("string.cancelled", a.getString("Codigo:", 8, 10, 0, stopAtOnce, text));
    out.put("string.cancelled.text", text);
    out.put("close", a.close());
}

// PIN entry in the aligned and the packed record.
void pinEntry(const Api &a, Lines &out) {
    const uint8_t keyData[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint8_t block[16];
    out.put("open", a.open());
    std::memset(block, 0xEE, sizeof block);
    PPPinRequest req{};
    req.wVersion = PP_PIN_REQUEST_VERSION;
    req.iTimeout = 10;
    req.pszPrompt = "Senha:";
    req.pszPan = "4761739001010010";
    req.wKeyIndex = 3;
    req.pbKeyData = keyData;
    req.pbPinBlock = block;
    out.put("aligned", a.getPin(&req));
    out.put("aligned.block", hex(block, sizeof block));
    std::memset(block, 0xEE, sizeof block);
    PPPinRequestPacked packed{};
    packed.wVersion = PP_PIN_REQUEST_PACKED_VERSION;
    packed.iTimeout = 10;
    packed.pszPrompt = "Senha:";
    packed.pszPan = "4761739001010010";
    packed.wKeyIndex = 3;
    packed.pbKeyData = keyData;
    packed.pbPinBlock = block;
    out.put("packed", a.getPin(reinterpret_cast<PPPinRequest *>(&packed)));
    out.put("packed.block", hex(block, sizeof block));
    req.wVersion = 31;
    out.put("version31", a.getPin(&req));
    out.put("null", a.getPin(nullptr));
    out.put("close", a.close());
}

// A swipe read by track, with a short buffer.
void stripe(const Api &a, Lines &out) {
    out.put("open", a.open());
    out.put("wait", a.magCardWait(5, nullptr));
    for (int16_t track = 1; track <= 3; ++track) {
        char buf[120];
        std::memset(buf, 'x', sizeof buf);
        const std::string p = "track" + std::to_string(track);
        out.put(p, a.magCardRead(track, sizeof buf, buf));
        out.put(p + ".text", printable(buf, std::strlen(buf)));
    }
    char small[8];
    std::memset(small, 'x', sizeof small);
    out.put("short", a.magCardRead(2, sizeof small, small));
    out.put("short.text", printable(small, strnlen(small, sizeof small)));
    out.put("track4", a.magCardRead(4, sizeof small, small));
    out.put("wait.none", a.magCardWait(1, nullptr));
    out.put("wait.stopped", a.magCardWait(5, stopAtOnce));
    out.put("close", a.close());
}

void capabilities(const Api &a, Lines &out, int16_t slot, const std::string &p) {
    for (int16_t tag : {0x0300, 0x0302, 0x0304, 0x0301}) {
        uint8_t buf[64];
        int16_t len = 99;
        const int16_t r = a.scGetCapabilities(slot, tag, &len, buf);
        char name[40];
        std::snprintf(name, sizeof name, "%s.caps%04X", p.c_str(), tag);
        out.put(name, r);
        out.put(std::string(name) + ".data", hex(buf, len > 0 && len <= 64 ? len : 0));
    }
}

// The customer card slot and the SAM slot: power, capabilities, an APDU,
// power off, and the removal loop.
void smartCard(const Api &a, Lines &out) {
    out.put("open", a.open());
    out.put("card.power", a.scPower(0, 0));
    capabilities(a, out, 0, "card");
    const uint8_t selectPse[] = {0x00, 0xA4, 0x04, 0x00, 0x0E, '1', 'P', 'A', 'Y', '.',
                                 'S',  'Y',  'S',  '.',  'D',  'D', 'F', '0', '1', 0x00};
    uint8_t rsp[300];
    int16_t len = sizeof rsp;
    out.put("card.select", a.scTransmit(0, sizeof selectPse, selectPse, &len, rsp));
    out.put("card.select.rsp", hex(rsp, len > 0 && len <= 300 ? len : 0));
    len = sizeof rsp;
    out.put("card.shortCommand", a.scTransmit(0, 3, selectPse, &len, rsp));
    out.put("slot5", a.scPower(5, 0));
    out.put("sam.power", a.scPower(1, 1));
    capabilities(a, out, 1, "sam");
    const uint8_t samSelect[] = {0x01, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};
    len = sizeof rsp;
    out.put("sam.select", a.scTransmit(1, sizeof samSelect, samSelect, &len, rsp));
    out.put("sam.select.rsp", hex(rsp, len > 0 && len <= 300 ? len : 0));
    out.put("sam.off", a.scPower(1, 2));
    out.put("remove.badSeconds", a.removeCard("x", 31));
    out.put("remove", a.removeCard("Retire o cartao", 2));
    out.put("remove.empty", a.removeCard("Retire o cartao", 1));
    out.put("card.powerEmpty", a.scPower(0, 0));
    out.put("close", a.close());
}

// The trace's step lines (EMV headings and findings, the exit line), with
// the platform's line ends taken off.
std::string traceSteps() {
    std::string text;
    if (std::FILE *f = std::fopen("trace.log", "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    std::string steps;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("-- ", 0) == 0 || line.rfind("*** ", 0) == 0 || line.rfind("<<<", 0) == 0) {
            steps += (steps.empty() ? "" : " | ") + line;
        }
        at = end + 1;
    }
    return steps;
}

void getCard(const Api &a, Lines &out, int16_t appType, bool packed) {
    std::remove("trace.log");
    out.put("open", a.open());
    CardRecord r(20, appType);
    int16_t result;
    if (packed) {
        r.pack();
        result = a.getCard(reinterpret_cast<PPCardRequest *>(&r.packed));
    } else {
        result = a.getCard(&r.req);
    }
    out.put("getCard", result);
    if (packed) {
        r.reportPacked(out, "record");
    } else {
        r.report(out, "record");
    }
    out.put("close", a.close());
    out.put("trace", traceSteps());
}
void getCardSwipe(const Api &a, Lines &out) {
    getCard(a, out, 0, false);
}
void getCardSwipePacked(const Api &a, Lines &out) {
    getCard(a, out, 0, true);
}
void getCardEmv(const Api &a, Lines &out) {
    getCard(a, out, 0, false);
}
void getCardSda(const Api &a, Lines &out) {
    getCard(a, out, 0, false);
}
void getCardOda(const Api &a, Lines &out) {
    getCard(a, out, 0, false);
}

// The data objects `tags` of the transaction, or the result.
std::string emvData(const Api &a, const char *tagsHex) {
    uint8_t tags[32];
    int16_t n = 0;
    for (const char *p = tagsHex; p[0] != '\0' && p[1] != '\0' && n < 32; p += 2) {
        tags[n++] = static_cast<uint8_t>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16));
    }
    uint8_t out[512];
    int16_t len = sizeof out;
    const int16_t r = a.emvGetData(tags, n, out, &len);
    if (r != 0) return "result " + std::to_string(r);
    return hex(out, static_cast<size_t>(len));
}

// A whole payment: the amount announced, the card acquired, its data read,
// the completion refused for bad input, then approved; the final data. The
// unpredictable number and the cryptograms over it differ from run to run:
// they are not compared.
void emvPayment(const Api &a, Lines &out) {
    std::remove("trace.log");
    out.put("open", a.open());
    out.put("setTransaction.bad", a.emvSetTransaction(0x02, 100, 0, 986, 2, nullptr));
    out.put("setTransaction", a.emvSetTransaction(0x00, 2500, 0, 986, 2, "101500"));
    out.put("getData.before", emvData(a, "9F02"));
    CardRecord r(20, 0);
    out.put("getCard", a.getCard(&r.req));
    out.put("getData", emvData(a, "9F029C5F2A9F219F2795"));
    int16_t len = 4;
    uint8_t small[4];
    out.put("getData.small", a.emvGetData(nullptr, 0, small, &len));
    out.put("getData.small.len", len);
    const uint8_t broken[] = {0x91, 0x0B, 0x01};
    out.put("complete.bad", a.emvComplete(1, nullptr, broken, sizeof broken));
    out.put("complete", a.emvComplete(1, "00", nullptr, 0));
    out.put("complete.again", a.emvComplete(1, "00", nullptr, 0));
    out.put("getData.final", emvData(a, "9F278A959B"));
    out.put("close", a.close());
    out.put("trace", traceSteps());
}

// A purse card acquired, then every purse export on it, the debit last.
void purse(const Api &a, Lines &out) {
    out.put("open", a.open());
    CardRecord r(20, 0);
    out.put("getCard", a.getCard(&r.req));
    r.report(out, "record");
    uint32_t balance = 0;
    out.put("balance", a.vcGetBalance(&balance));
    out.put("balance.value", static_cast<long>(balance));
    balance = 0;
    out.put("checkPurse", a.vcCheckPurse("", &balance));
    out.put("checkPurse.value", static_cast<long>(balance));
    out.put("showBalance", a.vcShowBalance());
    char pan[40], name[60];
    std::memset(pan, 0, sizeof pan);
    std::memset(name, 0, sizeof name);
    out.put("cardInfo", a.vcGetCardInfo(pan, name));
    out.put("cardInfo.pan", printable(pan, strnlen(pan, sizeof pan)));
    out.put("cardInfo.name", printable(name, strnlen(name, sizeof name)));
    char sam[32];
    std::memset(sam, 0, sizeof sam);
    out.put("samInfo", a.vcGetSamInfo(sam));
    out.put("samInfo.text", printable(sam, strnlen(sam, sizeof sam)));
    int16_t flag = 7;
    out.put("blackList", a.vcBlackList(&flag));
    out.put("blackList.flag", flag);
    for (int i = 0; i < 4; ++i) {
        char line[80];
        std::memset(line, 0, sizeof line);
        const int16_t res = a.vcReadLog(line);
        out.put("log" + std::to_string(i), res);
        out.put("log" + std::to_string(i) + ".line", printable(line, strnlen(line, sizeof line)));
        if (res != 0) break;
    }
    uint8_t record[128];
    std::memset(record, 'x', sizeof record);
    PPDebitRequest d{};
    d.wSize = PP_DEBIT_REQUEST_SIZE;
    d.iTimeout = 10;
    d.ulAmount = 250;
    d.wTerminal = 1234;
    d.pszDate = kDebitDate;
    d.pbRecord = record;
    d.wSignature = 7;
    d.wCompletion = 7;
    out.put("debit", a.vcDebit(&d));
    out.put("debit.record", hex(record, sizeof record));
    out.put("debit.signature", d.wSignature);
    out.put("debit.completion", d.wCompletion);
    out.put("afterDebit.balance", a.vcGetBalance(&balance));
    // A record of the wrong size (it closes the purse as any failed debit).
    d.wSize = 30;
    out.put("debit.badSize", a.vcDebit(&d));
    out.put("close", a.close());
}

// A purse card while the back-office driver named in PURSE.INI is missing.
void purseNoDriver(const Api &a, Lines &out) {
    out.put("open", a.open());
    CardRecord r(10, 0);
    out.put("getCard", a.getCard(&r.req));
    r.report(out, "record");
    uint32_t balance = 0;
    out.put("balance", a.vcGetBalance(&balance));
    out.put("close", a.close());
}

// Records and arguments a host gets wrong: the results come before any
// exchange.
void badInput(const Api &a, Lines &out) {
    out.put("open", a.open());
    CardRecord r(5, 0);
    r.req.wVersion = 43;
    out.put("getCard.version43", a.getCard(&r.req));
    out.put("getCard.null", a.getCard(nullptr));
    char buf[8];
    out.put("magCardRead.track0", a.magCardRead(0, sizeof buf, buf));
    out.put("magCardRead.none", a.magCardRead(1, sizeof buf, buf));
    out.put("magCardRead.null", a.magCardRead(1, sizeof buf, nullptr));
    int16_t len = 0;
    uint8_t bytes[300];
    out.put("caps.badTag", a.scGetCapabilities(0, 0x0999, &len, bytes));
    out.put("caps.null", a.scGetCapabilities(0, 0x0300, nullptr, bytes));
    out.put("caps.slot2", a.scGetCapabilities(2, 0x0300, &len, bytes));
    uint8_t cmd[300] = {0x00, 0xB2, 0x01, 0x0C, 0x00};
    out.put("transmit.long", a.scTransmit(0, 260, cmd, &len, bytes));
    out.put("transmit.null", a.scTransmit(0, 5, nullptr, &len, bytes));
    out.put("string.tooLong", a.getString("x", 40, 1, 0, nullptr, reinterpret_cast<char *>(bytes)));
    out.put("string.null", a.getString("x", 4, 1, 0, nullptr, nullptr));
    PPDebitRequest d{};
    d.wSize = PP_DEBIT_REQUEST_SIZE;
    d.ulAmount = 100;
    out.put("debit.noPurse", a.vcDebit(&d));
    out.put("debit.null", a.vcDebit(nullptr));
    uint32_t balance = 0;
    out.put("balance.noPurse", a.vcGetBalance(&balance));
    out.put("balance.null", a.vcGetBalance(nullptr));
    out.put("readLog.null", a.vcReadLog(nullptr));
    out.put("samInfo.null", a.vcGetSamInfo(nullptr));
    out.put("remove.zero", a.removeCard("x", 0));
    out.put("close", a.close());
}

// The simulator stops while the PIN-pad waits for a typed string: the
// results of a link that failed, at once, and a library that can close.
void deviceGone(const Api &a, Lines &out) {
    out.put("open", a.open());
    char text[16] = {};
    const auto t0 = std::chrono::steady_clock::now();
    out.put("string", a.getString("Codigo:", 8, 30, 0, nullptr, text));
    out.put("string.inTime", elapsedMs(t0) < 5000 ? "yes" : "no");
    out.put("display", a.display("x"));
    out.put("ident", a.identification());
    out.put("close", a.close());
    out.put("reopen", a.open());
    out.put("close.again", a.close());
}

// Through the serial-transport library to the simulator's TCP listener.
void transport(const Api &a, Lines &out) {
    out.put("open", a.open());
    out.put("ident", a.identification());
    out.put("display", a.display("Via TCP"));
    out.put("key", a.waitKey(5, nullptr));
    out.put("close", a.close());
}

// A serial-transport library that cannot be loaded, or that lacks
// iSerialOpen: the open fails as a link failure and leaves nothing open.
void transportMissing(const Api &a, Lines &out) {
    out.put("open", a.open());
    out.put("close", a.close());
}

}  // namespace

const std::vector<Scenario> &scenarios() {
    static const std::vector<Scenario> all = {
        {"connection", "exports before PP_iOpen, open, identification, close", connection, true},
        {"keypad", "display, keys, callbacks, string entry", keypad, true},
        {"pin", "PIN entry, aligned and packed records", pinEntry, true},
        {"stripe", "magnetic stripe wait and tracks", stripe, true},
        {"smartcard", "card and SAM slots, APDUs, removal loop", smartCard, true},
        {"getcard-swipe", "PP_iGetCard with a swiped card", getCardSwipe, true},
        {"getcard-swipe-packed", "PP_iGetCard, packed record", getCardSwipePacked, true},
        {"getcard-emv", "EMV chip card: selection, offline PIN, GENERATE AC, SAM check", getCardEmv,
         true},
        {"getcard-sda", "EMV chip card with SDA, generated profile", getCardSda, true},
        {"getcard-dda", "EMV chip card with DDA, generated profile", getCardOda, true},
        {"getcard-cda", "EMV chip card with CDA, generated profile", getCardOda, true},
        {"emv-payment", "EMV payment: announced amount, data, completion", emvPayment, true},
        {"purse", "purse card, queries, log, debit, back-office driver", purse, true},
        {"purse-no-driver", "purse card, back-office driver missing", purseNoDriver, true},
        {"purse-wrong-driver", "purse card, back-office driver without its functions",
         purseNoDriver, true},
        {"bad-input", "bad records and arguments", badInput, true},
        {"device-gone", "the PIN-pad vanishes during an input", deviceGone, true},
        {"tcp", "serial transport library over TCP", transport, true},
        {"tcp-missing", "transport library missing", transportMissing, true},
        {"tcp-incomplete", "transport library without iSerialOpen", transportMissing, true},
    };
    return all;
}

const Scenario *findScenario(const std::string &name) {
    for (const Scenario &s : scenarios()) {
        if (name == s.name) return &s;
    }
    return nullptr;
}

}  // namespace winsuite
