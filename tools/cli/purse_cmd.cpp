// padrix vcb param/mode and padrix sam info: the purse's back-office driver
// and the SAM in the PIN-pad. padrix purse debit|balance|log|info|check|
// blacklist|show: acquire a purse (a purse card or a purse application on an
// EMV card) with PP_iGetCard and act on it in the same process, where the
// library keeps the open purse.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "api/tool_view.h"
#include "cli.h"
#include "os/os.h"
#include "padrix.h"

namespace cli {

namespace {

// Serves as the default of --size; the option itself takes up to 32767.
constexpr int kParamSizeMax = 255;

struct Options {
    int id = 0;
    int index = 0;
    int size = kParamSizeMax;
};

// Belongs to the vcb commands. Inside namespace purse another g_opt hides it, so the two sets of
// options do not mix.
Options g_opt;

// Puts a blank between bytes but not at the end, so n bytes take 3n - 1 characters: 0x3B 0x05
// gives "3B 05".
std::string hex(const uint8_t *b, int n) {
    static const char *digits = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < n; ++i) {
        if (i > 0) out += ' ';
        out += digits[b[i] >> 4];
        out += digits[b[i] & 0x0F];
    }
    return out;
}

// Gives exactly one character per byte, a dot for anything outside 0x20 to 0x7E, so the text
// column lines up with the hexadecimal one.
std::string printable(const uint8_t *b, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += b[i] >= 0x20 && b[i] < 0x7F ? static_cast<char>(b[i]) : '.';
    return out;
}

// Prints and sets the exit code but does not throw, so the caller has to return by itself and do
// its own clean-up.
void fail(const char *what, int16_t r) {
    std::printf("%s: %s\n", what, resultText(r).c_str());
    exitCode() = 1;
}

void runParam() {
    // The option's range of 1 to 32767 keeps the buffer non-empty and the casts to int16_t
    // lossless.
    std::vector<uint8_t> buf(static_cast<size_t>(g_opt.size), 0);
    const int16_t r =
        tool::vcbReadParameter(static_cast<int16_t>(g_opt.id), static_cast<int16_t>(g_opt.index),
                               static_cast<int16_t>(g_opt.size), buf.data());
    tool::vcbUnload();
    if (r != 0) {
        fail("VCB_iReadParameter", r);
        return;
    }
    // The driver fills the buffer; its trailing zeros are not shown.
    int used = g_opt.size;
    while (used > 0 && buf[static_cast<size_t>(used - 1)] == 0) --used;
    std::printf("Parameter %d, index %d: %d bytes before trailing zeros (buffer %d)\n", g_opt.id,
                g_opt.index, used, g_opt.size);
    // Rows hold 16 bytes, the last one what is left: 20 bytes make rows of 16 and 4. The column
    // width of 47 is that of a full row, 16 * 2 digits and 15 blanks.
    for (int off = 0; off < used; off += 16) {
        const int n = used - off < 16 ? used - off : 16;
        std::printf("  %04X  %-47s  %s\n", off, hex(buf.data() + off, n).c_str(),
                    printable(buf.data() + off, n).c_str());
    }
}

void runMode() {
    const int16_t loaded = tool::vcbLoad();
    // The mode is asked for while the driver is still loaded. The load result is checked after
    // unloading, so both outcomes leave the driver released.
    const int16_t mode = tool::vcbMode();
    tool::vcbUnload();
    if (loaded != 0) {
        fail("back-office driver", loaded);
        return;
    }
    std::printf("Driver mode: %d\n", mode);
}

void runSamInfo() {
    const int16_t open = PP_iOpen();
    if (open != 0) {
        fail("PP_iOpen", open);
        return;
    }
    // The result is kept until the end. What can be read of the SAM is printed first, and a failed
    // power-up still passes through power-down and closing below.
    const int16_t r = tool::samPowerUp();
    uint8_t hist[tool::kSamHistoricalBuffer] = {};
    int16_t count = 0;
    const int16_t caps =
        PP_iSCGetCapabilities(tool::kSamSlot, tool::kScTagHistorical, &count, hist);
    if (caps == 0) std::printf("Historical bytes (%d): %s\n", count, hex(hist, count).c_str());
    const tool::SamView sam = tool::sam();
    if (sam.powered) {
        std::printf("Kind: %s\n",
                    sam.purseSam ? "purse SAM (15 historical bytes, class 00)" : "SAM of class 01");
    }
    if (sam.purseSam) {
        std::printf("Key references: %s\n",
                    hex(sam.keyRefs.data(), static_cast<int>(sam.keyRefs.size())).c_str());
    }
    // The SAM goes off before the library is closed, because the call needs the open PIN-pad.
    tool::samPowerDown();
    PP_iClose();
    if (r != 0) fail("SAM power-up", r);
}

}  // namespace

namespace purse {

namespace {

struct Options {
    int timeout = 30;
    std::string date;  // debit: YYYYMMDDhhmmss; else YYYYMMDD
    // Wider than the 32 bits the library takes, so that the range check sees a value that is too
    // large before it is narrowed.
    long long amount = 0;
    int terminal = 1;
    std::string text = "\r\r  SALDO OCULTO";
};

Options g_opt;

constexpr int kRecordWide = 100;
// Length of one log line without its terminator; runLog() adds a byte for that.
constexpr int kLogLineSize = 57;
constexpr int kSamInfoSize = 16;

// The local date and time now as "YYYYMMDDhhmmss".
std::string now() {
    const std::tm tm = localTime(std::time(nullptr));
    // Fourteen digits and the terminator need 15 of these 16 bytes.
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &tm);
    return text;
}

void fail(const char *what, int16_t r) {
    std::printf("%s: %s\n", what, resultText(r).c_str());
    exitCode() = 1;
}

// Opens the library and acquires a purse; false (after the message) when
// that failed, the library then closed.
bool acquirePurse(const std::string &date) {
    catchInterrupt();
    const int16_t open = PP_iOpen();
    if (open != 0) {
        fail("PP_iOpen", open);
        closeSession();
        return false;
    }
    char pan[tool::kCardPanSize] = {}, name[tool::kCardNameSize] = {};
    PPCardRequest req{};
    req.wVersion = PP_CARD_REQUEST_VERSION;
    req.iTimeout = static_cast<int16_t>(g_opt.timeout);
    req.pfnAbort = interrupted;
    req.iAppType = tool::kCardAppPurse;
    // The acquisition wants the day alone: "20300131120000" becomes "20300131", and a date of
    // eight digits stays as it is. The copy has a name because the request points into its text
    // until PP_iGetCard returns.
    const std::string day = date.substr(0, 8);
    req.pszDate = day.c_str();
    req.pszPan = pan;
    req.pszName = name;
    std::printf(
        "insert a purse card... (%s; Ctrl-C stops)\n",
        g_opt.timeout > 0 ? (std::to_string(g_opt.timeout) + " s").c_str() : "no time limit");
    std::fflush(stdout);
    const int16_t r = PP_iGetCard(&req);
    // A successful read is not enough, since the card may have been accepted without a purse being
    // opened. The commands that follow would then have nothing to act on.
    if (r == 0 && tool::purse().variant == tool::kPurseNone) {
        std::printf("PP_iGetCard: the card opened no purse (card type %d)\n", req.iCardType);
        exitCode() = 1;
        closeSession();
        return false;
    }
    if (r != 0) {
        fail("PP_iGetCard", r);
        closeSession();
        return false;
    }
    std::printf("Purse: %s, card %s, %s\n",
                tool::purse().variant == tool::kPurseCard ? "purse card"
                                                          : "purse application on an EMV card",
                pan, name);
    return true;
}

// The commands call this once they have their answers from the library and before they look at the
// result, so success and failure both close the session.
void done() {
    closeSession();
}

// ------------------------------------------------------------ debit record

enum class Form { kBcd, kText, kByte };
// One entry of a record layout. The length counts bytes in the record, not characters printed:
// three BCD bytes show as six digits. Text prints as characters, the other two forms as
// hexadecimal digits.
struct Field {
    const char *name;
    int length;
    Form form;
};

// The two records' fields in order; `wide` adds the currency of variant 1.
std::vector<Field> recordFields(int16_t variant, bool wide) {
    if (variant == tool::kPurseCard) {
        std::vector<Field> f = {{"terminal", 3, Form::kBcd},    {"kind", 1, Form::kText},
                                {"letter", 1, Form::kText},     {"date DDMMYY", 3, Form::kBcd},
                                {"time hhmmss", 3, Form::kBcd}, {"amount", 4, Form::kBcd}};
        // The currency sits right after the amount and moves the rest by two bytes: the card-range
        // position starts at offset 15 without it and at 17 with it. The longest layout is then 15
        // + 2 + 82 = 99 bytes, which fits the buffer in runDebit().
        if (wide) f.push_back({"currency", 2, Form::kBcd});
        const std::vector<Field> rest = {{"card-range position", 1, Form::kByte},
                                         {"zeros", 6, Form::kText},
                                         {"PAN", 10, Form::kBcd},
                                         {"expiry YYMM", 2, Form::kBcd},
                                         {"service code", 2, Form::kBcd},
                                         {"purse reference", 3, Form::kBcd},
                                         {"product", 2, Form::kBcd},
                                         {"transaction number", 4, Form::kBcd},
                                         {"reserved", 4, Form::kBcd},
                                         {"zeros", 4, Form::kText},
                                         {"debit file", 4, Form::kText},
                                         {"new balance", 4, Form::kBcd},
                                         {"card confirmation", 32, Form::kText},
                                         {"card status", 4, Form::kText}};
        f.insert(f.end(), rest.begin(), rest.end());
        return f;
    }
    // This layout always carries the currency, so `wide` makes no difference here. Its amount and
    // balance take five bytes, not four as above.
    return {{"terminal", 3, Form::kBcd},      {"kind", 1, Form::kText},
            {"letter", 1, Form::kText},       {"date DDMMYY", 3, Form::kBcd},
            {"time hhmmss", 3, Form::kBcd},   {"amount", 5, Form::kBcd},
            {"currency", 2, Form::kBcd},      {"card number (DF5D)", 10, Form::kBcd},
            {"expiry (5F24)", 3, Form::kBcd}, {"effective (5F25)", 3, Form::kBcd},
            {"product", 2, Form::kBcd},       {"transaction counter", 3, Form::kBcd},
            {"new balance", 5, Form::kBcd},   {"debit data", 16, Form::kText},
            {"card MAC", 16, Form::kText}};
}

void printRecord(const uint8_t *rec, int16_t variant, bool wide) {
    static const char *digits = "0123456789ABCDEF";
    // Each field starts where the one before ended, so a wrong length in recordFields() would
    // shift what follows it.
    int o = 0;
    for (const Field &f : recordFields(variant, wide)) {
        std::string v;
        for (int i = 0; i < f.length; ++i) {
            const uint8_t b = rec[o + i];
            if (f.form == Form::kText) {
                v += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
            } else {
                v += digits[b >> 4];
                v += digits[b & 0x0F];
            }
        }
        std::printf("  %-22s %s\n", f.name, v.c_str());
        o += f.length;
    }
}

// ------------------------------------------------------------ subcommands

void runDebit() {
    // The moment is fixed once and used for both the acquisition and the debit, so they agree even
    // if midnight passes while the card is awaited.
    const std::string date = g_opt.date.empty() ? now() : g_opt.date;
    if (!acquirePurse(date)) return;
    // Variant and driver mode decide how the record is laid out, and are taken before the session
    // is closed.
    const int16_t variant = tool::purse().variant;
    const bool wide = tool::vcbMode() != 0;
    // Zeroed beforehand, so that bytes the library does not write print as zeros and not as
    // leftovers.
    uint8_t record[kRecordWide + 1] = {};
    PPDebitRequest req{};
    req.wSize = PP_DEBIT_REQUEST_SIZE;
    req.iTimeout = static_cast<int16_t>(g_opt.timeout);
    req.pfnAbort = interrupted;
    // Lossless, as the option accepts 1 to 4294967295, the largest value of 32 bits.
    req.ulAmount = static_cast<uint32_t>(g_opt.amount);
    req.wTerminal = static_cast<int16_t>(g_opt.terminal);
    req.pszDate = date.c_str();
    req.pbRecord = record;
    std::printf("debiting %lld on %s (confirm on the PIN-pad if it asks)...\n", g_opt.amount,
                date.c_str());
    std::fflush(stdout);
    const int16_t r = PP_iVCDebit(&req);
    done();
    if (r != 0) {
        fail("PP_iVCDebit", r);
        return;
    }
    std::printf("Debit record (purse variant %d, %d bytes):\n", variant,
                wide ? kRecordWide : kRecordWide - 2);
    printRecord(record, variant, wide);
    std::printf("Signature: %d\nCompletion: %d\n", req.wSignature, req.wCompletion);
    std::printf("Balance kept: %u\n", tool::purse().balance);
    std::printf("PP_iVCDebit: %s\n", resultText(r).c_str());
}

void runBalance() {
    if (!acquirePurse(g_opt.date.empty() ? now() : g_opt.date)) return;
    uint32_t balance = 0;
    const int16_t r = PP_iVCGetBalance(&balance);
    done();
    if (r != 0) return fail("PP_iVCGetBalance", r);
    std::printf("Balance: %u\n", balance);
}

void runLog() {
    if (!acquirePurse(g_opt.date.empty() ? now() : g_opt.date)) return;
    int16_t r = 0;
    int lines = 0;
    for (;;) {
        // A new zeroed buffer for each pass keeps the end of an earlier entry from showing behind
        // a shorter one.
        char line[kLogLineSize + 1] = {};
        r = PP_iVCReadLog(line);
        if (r != 0) break;
        // Built with its length, so the full 57 characters are kept even if a zero byte is among
        // them.
        std::printf("  [%s]\n", std::string(line, kLogLineSize).c_str());
        ++lines;
    }
    done();
    // Reaching the end of the log is itself reported as a code, so that one code means success: if
    // it comes on the first call, the command prints "0 log entries". Any other code is a failure,
    // though entries read before it are already printed.
    if (r != PP_E_NO_MORE_LOG) return fail("PP_iVCReadLog", r);
    std::printf("%d log entries\n", lines);
}

void runInfo() {
    if (!acquirePurse(g_opt.date.empty() ? now() : g_opt.date)) return;
    char pan[tool::kCardPanSize] = {}, name[tool::kCardNameSize] = {};
    const int16_t r = PP_iVCGetCardInfo(pan, name);
    char sam[kSamInfoSize + 1] = {};
    // Asked while the session is open, whatever the card query returned. A failure here is shown
    // in the SAM line and leaves the exit code alone, while a failed card query ends the command.
    const int16_t s = PP_iVCGetSamInfo(sam);
    done();
    if (r != 0) return fail("PP_iVCGetCardInfo", r);
    std::printf("Card number: %s\nCardholder name: %s\n", pan, name);
    if (s == 0) {
        std::printf("SAM: %s\n", sam);
    } else {
        std::printf("SAM: %s\n", resultText(s).c_str());
    }
}

void runCheck() {
    if (!acquirePurse(g_opt.date.empty() ? now() : g_opt.date)) return;
    uint32_t balance = 0;
    const int16_t r = PP_iVCCheckPurse(g_opt.text.c_str(), &balance);
    done();
    if (r != 0) return fail("PP_iVCCheckPurse", r);
    std::printf("Balance: %u (shown on the PIN-pad)\n", balance);
}

void runBlacklist() {
    if (!acquirePurse(g_opt.date.empty() ? now() : g_opt.date)) return;
    int16_t flag = 0;
    const int16_t r = PP_iVCBlackList(&flag);
    done();
    if (r != 0) return fail("PP_iVCBlackList", r);
    // The flag is printed as it comes and does not affect the exit code.
    std::printf("Blacklist indication: %d\n", flag);
}

void runShow() {
    if (!acquirePurse(g_opt.date.empty() ? now() : g_opt.date)) return;
    const int16_t r = PP_iVCShowBalance();
    done();
    if (r != 0) return fail("PP_iVCShowBalance", r);
    std::printf("Balance shown on the PIN-pad\n");
}

// The flag picks the date form: a debit needs the time as well, fourteen digits, the other
// commands eight. Both suit acquirePurse(), which takes the first eight.
void commonOptions(CLI::App *cmd, bool debit) {
    Options &o = g_opt;
    cmd->add_option("--timeout", o.timeout, "Seconds to wait for the card and each entry")
        ->default_val(30)
        ->check(CLI::Range(0, 32767));
    if (debit) {
        cmd->add_option("--date", o.date, "Date and time YYYYMMDDhhmmss (default: now)")
            ->check(dateCheck(true, false));
    } else {
        cmd->add_option("--date", o.date, "Transaction date YYYYMMDD (default: today)")
            ->check(dateCheck(false, false));
    }
}

}  // namespace

void registerPurseAcquire(CLI::App &app) {
    Options &o = g_opt;
    auto *purse = app.add_subcommand(
        "purse", "Acquire a purse (insert the card) and act on it in the same process");
    purse->require_subcommand(1);
    auto *debit = purse->add_subcommand("debit", "PP_iVCDebit: debit and print the record");
    debit->add_option("--amount", o.amount, "Amount in the currency's smallest unit")
        ->required()
        ->check(CLI::Range(1LL, 4294967295LL));
    debit->add_option("--terminal", o.terminal, "Terminal number (written as 6 BCD digits)")
        ->default_val(1)
        ->check(CLI::Range(0, 32767));
    commonOptions(debit, true);
    debit->callback(runDebit);
    // These commands differ just in name, help and function, so a table registers them in one
    // loop. The function pointers are copied into the callbacks, so the table may vanish when this
    // function returns.
    const struct {
        const char *name, *help;
        void (*run)();
    } queries[] = {
        {"balance", "PP_iVCGetBalance: print the purse's balance", runBalance},
        {"log", "PP_iVCReadLog: print every log line, newest first", runLog},
        {"info", "PP_iVCGetCardInfo and PP_iVCGetSamInfo", runInfo},
        {"check", "PP_iVCCheckPurse: show the balance (or --text) and print it", runCheck},
        {"blacklist", "PP_iVCBlackList: print the blacklist indication", runBlacklist},
        {"show", "PP_iVCShowBalance: show the balance on the PIN-pad", runShow},
    };
    for (const auto &q : queries) {
        auto *cmd = purse->add_subcommand(q.name, q.help);
        commonOptions(cmd, false);
        // Compares the characters; == on these pointers would compare addresses.
        if (std::strcmp(q.name, "check") == 0) {
            cmd->add_option("--text", o.text, "Text shown when the purse hides its balance");
        }
        cmd->callback(q.run);
    }
}

}  // namespace purse

void registerPurse(CLI::App &app) {
    purse::registerPurseAcquire(app);
    // Here the name means the options of the vcb commands, as this function is outside namespace
    // purse.
    Options &o = g_opt;
    auto *vcb = app.add_subcommand("vcb", "The purse back-office driver named in PURSE.INI");
    vcb->require_subcommand(1);
    auto *param = vcb->add_subcommand("param", "Read one parameter and print its bytes");
    param->add_option("id", o.id, "Parameter number")->required()->check(CLI::Range(0, 32767));
    param->add_option("index", o.index, "Record index (its low byte counts)")
        ->default_val(0)
        ->check(CLI::Range(0, 32767));
    param->add_option("--size", o.size, "Buffer size")
        ->default_val(kParamSizeMax)
        ->check(CLI::Range(1, 32767));
    param->callback(runParam);
    vcb->add_subcommand("mode", "Print the driver mode")->callback(runMode);

    auto *sam = app.add_subcommand("sam", "The SAM in the PIN-pad");
    // Exactly one subcommand has to follow, so "sam" alone is an error and does not silently do
    // nothing.
    sam->require_subcommand(1);
    sam->add_subcommand("info", "Power the SAM, tell its kind and the purse SAM's key references")
        ->callback(runSamInfo);
}

}  // namespace cli
