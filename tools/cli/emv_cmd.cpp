// padrix emv select/read: application selection and reading of application
// data on the inserted chip card, with the candidates, the chosen AID and
// the transaction data store listed with EMV tag names.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "api/tool_view.h"
#include "cli.h"
#include "padrix.h"

namespace cli {

namespace {

// Selects an application on the inserted chip card and, for the read command, reads its data,
// printing each stage. registerEmv binds the options to g_opt; session wraps open and close around
// runOnCard, which powers the slot, runs selection and optionally the read. The results come back
// largely through library globals: the candidate list, the AID table and the TLV store, which
// printCandidates and printTlv turn into text. Failures are recorded in exitCode(), which main
// returns, rather than thrown.
struct TagName {
    uint16_t tag;
    const char *name;
    bool text;  // the value reads as characters
};

constexpr TagName kTagNames[] = {
    {0x4F, "Application Identifier (ADF Name)", false},
    {0x50, "Application Label", true},
    {0x57, "Track 2 Equivalent Data", false},
    {0x5A, "Application PAN", false},
    {0x61, "Application Template", false},
    {0x6F, "FCI Template", false},
    {0x70, "Record Template", false},
    {0x77, "Response Message Template Format 2", false},
    {0x80, "Response Message Template Format 1", false},
    {0x82, "Application Interchange Profile", false},
    {0x84, "Dedicated File (DF) Name", false},
    {0x87, "Application Priority Indicator", false},
    {0x88, "Short File Identifier (SFI)", false},
    {0x8A, "Authorisation Response Code", true},
    {0x8C, "CDOL1", false},
    {0x8D, "CDOL2", false},
    {0x8E, "CVM List", false},
    {0x8F, "Certification Authority Public Key Index", false},
    {0x90, "Issuer Public Key Certificate", false},
    {0x92, "Issuer Public Key Remainder", false},
    {0x93, "Signed Static Application Data", false},
    {0x94, "Application File Locator", false},
    {0x95, "Terminal Verification Results", false},
    {0x97, "TDOL", false},
    {0x9A, "Transaction Date", false},
    {0x9B, "Transaction Status Information", false},
    {0x9C, "Transaction Type", false},
    {0x9D, "DDF Name", false},
    {0xA5, "FCI Proprietary Template", false},
    {0x5F20, "Cardholder Name", true},
    {0x5F24, "Application Expiration Date", false},
    {0x5F25, "Application Effective Date", false},
    {0x5F28, "Issuer Country Code", false},
    {0x5F2A, "Transaction Currency Code", false},
    {0x5F2D, "Language Preference", true},
    {0x5F30, "Service Code", false},
    {0x5F34, "PAN Sequence Number", false},
    {0x5F36, "Transaction Currency Exponent", false},
    {0x9F02, "Amount, Authorised", false},
    {0x9F03, "Amount, Other", false},
    {0x9F05, "Application Discretionary Data", false},
    {0x9F07, "Application Usage Control", false},
    {0x9F08, "Application Version Number (card)", false},
    {0x9F09, "Application Version Number (terminal)", false},
    {0x9F0B, "Cardholder Name Extended", true},
    {0x9F0D, "Issuer Action Code - Default", false},
    {0x9F0E, "Issuer Action Code - Denial", false},
    {0x9F0F, "Issuer Action Code - Online", false},
    {0x9F10, "Issuer Application Data", false},
    {0x9F11, "Issuer Code Table Index", false},
    {0x9F12, "Application Preferred Name", true},
    {0x9F13, "Last Online ATC Register", false},
    {0x9F14, "Lower Consecutive Offline Limit", false},
    {0x9F17, "PIN Try Counter", false},
    {0x9F1A, "Terminal Country Code", false},
    {0x9F1F, "Track 1 Discretionary Data", true},
    {0x9F20, "Track 2 Discretionary Data", false},
    {0x9F23, "Upper Consecutive Offline Limit", false},
    {0x9F26, "Application Cryptogram", false},
    {0x9F27, "Cryptogram Information Data", false},
    {0x9F32, "Issuer Public Key Exponent", false},
    {0x9F33, "Terminal Capabilities", false},
    {0x9F34, "CVM Results", false},
    {0x9F35, "Terminal Type", false},
    {0x9F36, "Application Transaction Counter", false},
    {0x9F37, "Unpredictable Number", false},
    {0x9F38, "PDOL", false},
    {0x9F3B, "Application Reference Currency", false},
    {0x9F40, "Additional Terminal Capabilities", false},
    {0x9F42, "Application Currency Code", false},
    {0x9F43, "Application Reference Currency Exponent", false},
    {0x9F44, "Application Currency Exponent", false},
    {0x9F4A, "Static Data Authentication Tag List", false},
};

constexpr int kIndent = 2;
// Constructed objects below this depth are printed as plain hex, which bounds the recursion on
// deeply nested card data.
constexpr int kMaxDepth = 8;

// A linear search, so the order of the table does not matter. The parameter is wider than the
// table's 16-bit tags: a tag of three or more bytes finds no name and is shown as unknown.
const TagName *findName(uint32_t tag) {
    for (const TagName &t : kTagNames) {
        if (t.tag == tag) return &t;
    }
    return nullptr;
}

std::string hex(const uint8_t *b, size_t n) {
    std::string out;
    // Room for the longest piece: a space, two digits and the terminator.
    char two[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, i ? " %02X" : "%02X", b[i]);
        out += two;
    }
    return out;
}

// Prints BER-TLV data, one object a line, the contents of constructed
// objects indented below them. Data that do not parse are shown as hex.
void printTlv(const uint8_t *data, size_t len, int depth) {
    // The top level is already indented: depth 0 gives 2 spaces, depth 1 gives 4.
    const std::string pad(static_cast<size_t>(kIndent * (depth + 1)), ' ');
    size_t i = 0;
    while (i < len) {
        const size_t start = i;
        uint32_t tag = data[i++];
        // Taken from the first tag byte, before later bytes are shifted in and move that bit.
        const bool constructed = (tag & 0x20) != 0;
        // Low five bits all set mean that more tag bytes follow, each with its top bit set except
        // the last. For 9F 02 the tag starts as 9F, becomes 9F02, and the loop ends because 02 has
        // a clear top bit.
        if ((tag & 0x1F) == 0x1F) {
            do {
                // Stops at the end of the data, and also once four bytes are held, since another
                // shift would push the first byte out of the 32-bit tag.
                if (i >= len || tag > 0xFFFFFF) break;
                tag = tag << 8 | data[i];
            } while (data[i++] & 0x80);
        }
        size_t vlen = 0;
        bool ok = i < len;
        if (ok) {
            const uint8_t b = data[i++];
            if (b < 0x80) {
                vlen = b;
            } else {
                const int n = b & 0x7F;
                // Accepts one or two length bytes that lie within the data: 82 01 2C gives 300. A
                // first byte of 80, the indefinite form, has a count of 0 and is refused.
                ok = n >= 1 && n <= 2 && i + static_cast<size_t>(n) <= len;
                for (int k = 0; ok && k < n; ++k) vlen = vlen << 8 | data[i++];
            }
        }
        // i never exceeds len here, so the subtraction cannot wrap. Comparing with what is left
        // also avoids adding a card-supplied length to i.
        if (!ok || vlen > len - i) {
            // Shows everything from the start of the bad object and gives up on this level only.
            // The caller steps on by its own length, so objects after the enclosing one are still
            // printed.
            std::printf("%s(not TLV) %s\n", pad.c_str(), hex(data + start, len - start).c_str());
            return;
        }
        const TagName *name = findName(tag);
        std::printf("%s%X %s (%zu)", pad.c_str(), static_cast<unsigned>(tag),
                    name ? name->name : "(unknown tag)", vlen);
        if (constructed && depth < kMaxDepth) {
            std::printf("\n");
            printTlv(data + i, vlen, depth + 1);
        } else {
            std::printf(": %s", hex(data + i, vlen).c_str());
            if (name && name->text) {
                std::string text;
                for (size_t k = 0; k < vlen; ++k) {
                    const char c = static_cast<char>(data[i + k]);
                    // Bytes outside printable ASCII become dots, so card data cannot send control
                    // characters to the console.
                    text += (c >= 0x20 && c < 0x7F) ? c : '.';
                }
                std::printf("  \"%s\"", text.c_str());
            }
            std::printf("\n");
        }
        i += vlen;
    }
}

struct Options {
    int type = 0;
    int timeout = 30;
    std::string date;
};
Options g_opt;

void printCandidates() {
    const int count = tool::candidateCount();
    std::printf("Candidates: %d\n", count);
    for (int i = 0; i < count; ++i) {
        const tool::CandidateView c = tool::candidate(i);
        const tool::AidRow e = tool::aidRow(c.tableIndex);
        std::printf("  %d  %-16s  priority %3u  %-32s  table %u (%c %s)\n", i + 1, c.menuLabel,
                    c.priority, hex(c.name.data(), c.name.size()).c_str(), c.tableIndex,
                    e.kind >= 0x20 ? e.kind : '0' + e.kind, e.label);
    }
}

// Powers the card, selects and (when asked) reads; prints what it found.
int16_t runOnCard(bool read) {
    int16_t r = PP_iSCPower(0, 1);
    if (r != 0) {
        std::printf("PP_iSCPower: %s\n", resultText(r).c_str());
        return r;
    }
    PPCardRequest req{};
    req.wVersion = PP_CARD_REQUEST_VERSION;
    req.iTimeout = static_cast<int16_t>(g_opt.timeout);
    req.pfnAbort = interrupted;
    req.iAppType = static_cast<int16_t>(g_opt.type);
    req.pszDate = g_opt.date.empty() ? nullptr : g_opt.date.c_str();

    tool::ChosenApplication chosen;
    r = tool::emvSelect(&req, &chosen);
    printCandidates();
    std::printf("iEmvSelectApplication: %s\n", resultText(r).c_str());
    if (r == 0) {
        std::printf("Chosen AID: %s (table %u, %s)\n", hex(chosen.aid, chosen.aidLen).c_str(),
                    chosen.tableIndex, tool::aidRow(chosen.tableIndex).label);
    } else if (r == PP_E_SWIPE_REQUIRED) {
        std::printf("Table entry %u (%s) is to be swiped\n", chosen.tableIndex,
                    tool::aidRow(chosen.tableIndex).label);
    }
    if (r == 0 && read) {
        r = tool::emvRead(chosen, req.pszDate);
        std::printf("iEmvReadApplicationData: %s%s\n", resultText(r).c_str(),
                    r == tool::kEmvLegacyCard ? " (card without GET PROCESSING OPTIONS)" : "");
        const std::span<const uint8_t> store = tool::dataStore();
        std::printf("Static data to be authenticated: %d bytes\n", tool::staticDataLength());
        std::printf("Data store (%d bytes):\n", static_cast<int>(store.size()));
        printTlv(store.data(), store.size(), 0);
        if (r == tool::kEmvLegacyCard) r = 0;
    }
    if (r != PP_E_SWIPE_REQUIRED) (void)PP_iSCPower(0, tool::kScPowerOff);
    return r;
}

void session(bool read) {
    catchInterrupt();
    const int16_t open = PP_iOpen();
    if (open != 0) {
        std::printf("PP_iOpen: %s\n", resultText(open).c_str());
        closeSession();
        exitCode() = 1;
        return;
    }
    const int16_t r = runOnCard(read);
    closeSession();
    if (r < 0) exitCode() = 1;
}

}  // namespace

void registerEmv(CLI::App &app) {
    Options &o = g_opt;
    auto *emv =
        app.add_subcommand("emv", "EMV application selection and reading on the inserted card");
    emv->require_subcommand(1);
    auto addCommon = [&o](CLI::App *cmd) {
        cmd->add_option("--type", o.type,
                        "Requested application type: 0 any, 1 credit, 2 debit, 3 purse")
            ->default_val(0);
        cmd->add_option("--timeout", o.timeout, "Seconds for the menu; 0: no limit")
            ->default_val(30);
    };
    auto *select = emv->add_subcommand(
        "select", "Run application selection; print the candidates and the chosen AID");
    addCommon(select);
    select->callback([] { session(false); });
    auto *read =
        emv->add_subcommand("read", "Select, then read the application; print the data store");
    addCommon(read);
    read->add_option("--date", o.date, "Transaction date YYYYMMDD (tag 9A)")
        ->check(dateCheck(false, false));
    read->callback([] { session(true); });
}

}  // namespace cli
