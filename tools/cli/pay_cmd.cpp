// padrix pay: one whole EMV payment. The transaction is announced, the card
// acquired, the authorisation data printed by tag name, the issuer's
// answer made (the simulated issuer of a rules file, or the outcome given)
// and given to the card, and the final cryptogram, TVR, TSI and script
// results printed.

#include <csignal>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/tool_view.h"
#include "cli.h"
#include "padrix.h"
#include "trace_emv.h"
#ifdef PADRIX_WITH_REPLAY
#include "pinpad_sim/issuer.h"
#endif

namespace cli {

namespace {

using tracelog::Bytes;

constexpr int16_t kApproved = 1;
constexpr int16_t kDeclined = 2;
constexpr int16_t kUnable = 3;
constexpr int kDataCapacity = 1024;

// Empty strings stand for options not given: no outcome means approved, and an empty date or arc
// reaches the library as a null pointer.
struct Options {
    uint32_t amount = 0;
    uint32_t other = 0;
    std::string type = "goods";
    int currency = 986;
    int exponent = 2;
    std::string issuer;
    std::string outcome;
    std::string arc;
    std::string issuerData;  // hex
    std::string date;
    int timeout = 30;
};

// Filled while the command line is parsed and read afterwards by runPay() and the functions it
// calls.
Options g_opt;

// Hexadecimal text (blanks allowed) as bytes; std::invalid_argument otherwise.
Bytes fromHexText(const std::string &text) {
    Bytes out;
    // Holds the high digit of a byte until its partner arrives, -1 when none is waiting. For "9F"
    // the 9 is kept, then F completes 9 << 4 | 15 = 0x9F. Blanks leave it alone, so they may even
    // split a byte.
    int half = -1;
    for (const char c : text) {
        if (c == ' ') continue;
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v < 0) throw std::invalid_argument("not hexadecimal: " + text);
        if (half < 0) {
            half = v;
        } else {
            out.push_back(static_cast<uint8_t>(half << 4 | v));
            half = -1;
        }
    }
    // A digit still waiting at the end means half a byte, which is refused and not padded.
    if (half >= 0) throw std::invalid_argument("odd number of hexadecimal digits: " + text);
    return out;
}

// The names have to match the IsMember lists in registerPay(), since the lookups use at(), which
// throws on an unknown name.
const std::map<std::string, int16_t> kTypes = {
    {"goods", 0x00}, {"cash", 0x01}, {"cashback", 0x09}, {"refund", 0x20}};
const std::map<std::string, int16_t> kOutcomes = {
    {"approved", kApproved}, {"declined", kDeclined}, {"unable", kUnable}};

std::string resultLine(int16_t r) {
    return resultText(r);
}

// Prints the tree depth first. The empty string padded to 2 * depth makes the indent, so depth 3
// starts at six blanks and its children at eight.
void printItems(const std::vector<tracelog::Item> &items, int depth) {
    for (const auto &i : items) {
        std::printf("%*s%s%s%s\n", 2 * depth, "", i.label.c_str(), i.value.empty() ? "" : ": ",
                    i.value.c_str());
        printItems(i.items, depth + 1);
    }
}

// The transaction's data objects (`tags` hex; "" the default list).
Bytes emvData(const std::string &tags) {
    const Bytes t = tags.empty() ? Bytes{} : fromHexText(tags);
    std::vector<uint8_t> out(kDataCapacity);
    // Goes in as the room in the buffer and is read back as the number of bytes to keep.
    int16_t len = kDataCapacity;
    const int16_t r = PP_iEmvGetData(t.empty() ? nullptr : t.data(), static_cast<int16_t>(t.size()),
                                     out.data(), &len);
    if (r != 0) {
        // The error is printed here and the caller gets empty data, so it can carry on without a
        // check of its own.
        std::printf("PP_iEmvGetData: %s\n", resultLine(r).c_str());
        return {};
    }
    return Bytes(out.begin(), out.begin() + len);
}

// One line per data object: tag, name, value and what it means.
void printData(const char *title, const Bytes &data) {
    std::printf("%s:\n", title);
    tracelog::forEachTlv(data, 0, data.size(), [&](uint32_t tag, size_t at, size_t len) {
        // The callback receives an offset and a length into data, so the value is cut out once for
        // the decoding calls below.
        const Bytes v(data.begin() + static_cast<long>(at),
                      data.begin() + static_cast<long>(at + len));
        const std::string name = tracelog::tagName(tag);
        const std::string meaning = tracelog::decodeValue(tag, v);
        std::printf("  %-4X %-40s %s%s%s\n", static_cast<unsigned>(tag), name.c_str(),
                    tracelog::hexCompact(v).c_str(), meaning.empty() ? "" : "  ", meaning.c_str());
        if (tag == 0x95) printItems(tracelog::explainTvr(v), 3);
        if (tag == 0x9B) printItems(tracelog::explainTsi(v), 3);
        if (tag == 0x9F5B) {
            // The value is read in groups of five bytes: the result in the high half of the first,
            // a command number in its low half, then four bytes naming the script. A first byte of
            // 0x12 prints "failed at command 2". An incomplete group at the end is ignored.
            for (size_t i = 0; i + 5 <= v.size(); i += 5) {
                const int result = v[i] >> 4;
                std::printf(
                    "      script %s: %s",
                    tracelog::hexCompact(Bytes(v.begin() + i + 1, v.begin() + i + 5)).c_str(),
                    result == 2   ? "done"
                    : result == 1 ? "failed"
                                  : "not performed");
                if (result == 1) std::printf(" at command %d", v[i] & 0x0F);
                std::printf("\n");
            }
        }
    });
}

// Brings both sources of an answer, the rules file and the command line, into one form, so that
// payment() need not know which was used.
struct IssuerReply {
    int16_t outcome = kApproved;
    std::string arc;  // "" the library's default
    Bytes data;
};

// The issuer's answer: the simulated issuer of the rules file, or the
// outcome and issuer data of the command line.
IssuerReply issuerReply(const Bytes &authorisation) {
    IssuerReply reply;
    if (!g_opt.issuer.empty()) {
#ifdef PADRIX_WITH_REPLAY
        const auto rules = pinpad_sim::issuer_from_file(g_opt.issuer);
        const auto a = pinpad_sim::issuer_answer(rules, authorisation);
        std::printf("issuer: %s, response code %s (%s)\n", a.approved ? "approved" : "declined",
                    a.arc.c_str(), a.reason.c_str());
        reply.outcome = a.approved ? kApproved : kDeclined;
        reply.arc = a.arc;
        reply.data = a.issuerData;
#else
        (void)authorisation;
        // This also passes through the catch in runPay(), so the card is still released and the
        // session closed before the command fails.
        throw CLI::ValidationError("--issuer", "the simulated issuer needs a Linux build");
#endif
    } else {
        // Without --outcome the payment is taken as approved, and the line printed below says so
        // too.
        reply.outcome = kOutcomes.at(g_opt.outcome.empty() ? "approved" : g_opt.outcome);
        reply.arc = g_opt.arc;
        reply.data = fromHexText(g_opt.issuerData);
        std::printf("issuer: %s (given)\n",
                    g_opt.outcome.empty() ? "approved" : g_opt.outcome.c_str());
    }
    if (!reply.data.empty())
        std::printf("issuer data: %s\n", tracelog::hexCompact(reply.data).c_str());
    return reply;
}

int16_t acquire() {
    char track2[tool::kCardTrack2Size] = {};
    char pan[tool::kCardPanSize] = {};
    PPCardRequest req{};
    req.wVersion = PP_CARD_REQUEST_VERSION;
    req.iTimeout = static_cast<int16_t>(g_opt.timeout);
    req.pfnAbort = interrupted;
    req.pszDate = g_opt.date.empty() ? nullptr : g_opt.date.c_str();
    // The library is handed pointers to these local buffers, so they have to live until
    // PP_iGetCard returns.
    req.pszTrack2 = track2;
    req.pszPan = pan;
    std::printf("insert a chip card... (Ctrl-C stops)\n");
    // The prompt has to be out before the call blocks waiting for a card.
    std::fflush(stdout);
    const int16_t r = PP_iGetCard(&req);
    std::printf("PP_iGetCard: %s, card type %d, PAN %s\n", resultLine(r).c_str(), req.iCardType,
                pan);
    // Only card type 3 goes on to completion. A successful read of another type is turned into an
    // error so that payment() stops before asking an issuer.
    if (r == 0 && req.iCardType != 3) {
        std::printf("not an EMV chip payment: nothing to complete\n");
        return PP_E_NO_TRANSACTION;
    }
    return r;
}

// The order matters: the amount and type are announced before the card is acquired, the
// authorisation data is read before the issuer answers, since the simulated issuer works from it,
// and the card is completed last.
int16_t payment() {
    int16_t r = PP_iEmvSetTransaction(kTypes.at(g_opt.type), g_opt.amount, g_opt.other,
                                      static_cast<int16_t>(g_opt.currency),
                                      static_cast<int16_t>(g_opt.exponent), nullptr);
    std::printf("PP_iEmvSetTransaction: %s\n", resultLine(r).c_str());
    if (r != 0) return r;
    r = acquire();
    if (r != 0) {
        // Even after a failed acquisition the library is asked for the transaction's data, which
        // can show why it ended; nothing is listed if there is none.
        const Bytes data = emvData("");
        if (!data.empty()) printData("data of the declined transaction", data);
        return r;
    }
    const Bytes authorisation = emvData("");
    printData("authorisation data", authorisation);
    const IssuerReply reply = issuerReply(authorisation);
    // Empty values are passed as null pointers, which for the response code selects the library's
    // default.
    r = PP_iEmvComplete(reply.outcome, reply.arc.empty() ? nullptr : reply.arc.c_str(),
                        reply.data.empty() ? nullptr : reply.data.data(),
                        static_cast<int16_t>(reply.data.size()));
    std::printf("PP_iEmvComplete: %s%s\n", resultLine(r).c_str(),
                r == 0 ? ": the card approved" : ": the card did not approve");
    // Read whatever the result of the completion, so a refusal also shows its cryptogram and TVR.
    // Its result r stays untouched and becomes the command's.
    printData("final data", emvData("9F279F269F368A959B9F5B"));
    return r;
}

void runPay() {
    // The parser already excludes --issuer together with --outcome; this check adds the pair
    // --issuer and --issuer-data.
    if (!g_opt.issuer.empty() && (!g_opt.outcome.empty() || !g_opt.issuerData.empty())) {
        throw CLI::ValidationError("--issuer", "give either --issuer or --outcome");
    }
    catchInterrupt();
    const int16_t open = PP_iOpen();
    if (open != 0) {
        std::printf("PP_iOpen: %s\n", resultLine(open).c_str());
        closeSession();
        throw CLI::RuntimeError(1);
    }
    int16_t r = 0;
    try {
        // Exceptions are turned into an error code so that card removal and closing the session
        // below still take place.
        r = payment();
    } catch (const std::exception &e) {
        std::printf("%s\n", e.what());
        r = PP_E_INVALID_ARG;
    }
    (void)PP_iRemoveCard("", 2);
    closeSession();
    // A card that did not approve counts as failure too, so scripts see exit status 1 for it.
    if (r != 0) throw CLI::RuntimeError(1);
}

// Follows the validator convention of CLI11: an empty result accepts the text, anything else is
// the complaint. Using fromHexText() keeps the accepted texts the same as those issuerReply()
// later converts.
std::string checkHex(const std::string &text) {
    try {
        (void)fromHexText(text);
    } catch (const std::exception &) {
        return "hexadecimal bytes";
    }
    return "";
}

}  // namespace

void registerPay(CLI::App &app) {
    // The parser keeps references to these fields and writes them after this function has
    // returned, so they have to be in an object that outlives it.
    Options &o = g_opt;
    auto *cmd = app.add_subcommand(
        "pay", "One whole EMV payment: amount, card, authorisation data, issuer, final cryptogram");
    cmd->add_option("--amount", o.amount, "Amount in the currency's minor unit")->required();
    cmd->add_option("--other", o.other, "Cashback part of the amount (--type cashback)");
    cmd->add_option("--type", o.type, "Transaction type")
        ->check(CLI::IsMember({"goods", "cash", "cashback", "refund"}))
        ->default_val("goods");
    cmd->add_option("--currency", o.currency, "ISO 4217 currency number")
        ->check(CLI::Range(1, 999))
        ->default_val(986);
    cmd->add_option("--exponent", o.exponent, "Currency exponent")
        ->check(CLI::Range(0, 3))
        ->default_val(2);
    auto *issuer =
        cmd->add_option("--issuer", o.issuer, "Rules file of the simulated issuer (Linux builds)");
    auto *outcome = cmd->add_option("--outcome", o.outcome, "The issuer's answer, when given")
                        ->check(CLI::IsMember({"approved", "declined", "unable"}));
    issuer->excludes(outcome);
    cmd->add_option("--arc", o.arc, "Authorisation response code with --outcome (two characters)");
    cmd->add_option("--issuer-data", o.issuerData, "Issuer chip data (91, 71, 72) in hexadecimal")
        ->check(CLI::Validator(checkHex, "HEX"));
    cmd->add_option("--date", o.date, "Transaction date YYYYMMDD")->check(dateCheck(false, false));
    cmd->add_option("--timeout", o.timeout, "Seconds to wait for a card; 0: no limit")
        ->default_val(30)
        ->check(CLI::Range(0, 32767));
    cmd->callback(runPay);
}

}  // namespace cli
