// padrix getcard: one card acquisition, printing every output of the record.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "api/tool_view.h"
#include "cli.h"
#include "padrix.h"

namespace cli {

namespace {

// Makes one PP_iGetCard call and prints the whole record it fills. registerGetCard checks the
// options and stores them in g_opt; runGetCard then builds the request around local buffers, makes
// the call between open and close, and prints every field before it judges the result. A negative
// code is thrown as CLI::RuntimeError and gives exit status 1.
struct Options {
    std::string type = "any";
    std::string date;
    int timeout = 30;
};

Options g_opt;

const std::map<std::string, int16_t> kTypes = {
    {"any", tool::kCardAppAny},
    {"credit", tool::kCardAppCredit},
    {"debit", tool::kCardAppDebit},
    {"purse", tool::kCardAppPurse},
};

std::string resultLine(int16_t r) {
    return resultText(r);
}

const char *cardTypeName(int16_t type) {
    switch (type) {
        case 0:
            return "none";
        case tool::kCardTypeStripe:
            return "magnetic stripe";
        case tool::kCardTypePurse:
            return "purse";
        default:
            return "chip";
    }
}

void runGetCard() {
    char track1[tool::kCardTrack1Size] = {};
    char track2[tool::kCardTrack2Size] = {};
    char pan[tool::kCardPanSize] = {};
    char name[tool::kCardNameSize] = {};
    char disc[tool::kCardTrack1DiscSize] = {};

    PPCardRequest req{};
    req.wVersion = PP_CARD_REQUEST_VERSION;
    req.iTimeout = static_cast<int16_t>(g_opt.timeout);
    req.pfnAbort = interrupted;
    req.iAppType = kTypes.at(g_opt.type);
    req.pszDate = g_opt.date.empty() ? nullptr : g_opt.date.c_str();
    req.pszTrack1 = track1;
    req.pszTrack2 = track2;
    req.pszPan = pan;
    req.pszName = name;
    req.pszTrack1Disc = disc;

    catchInterrupt();
    const int16_t open = PP_iOpen();
    if (open != 0) {
        std::printf("PP_iOpen: %s\n", resultLine(open).c_str());
        closeSession();
        throw CLI::RuntimeError(1);
    }
    std::printf(
        "insert or swipe a card... (%s; Ctrl-C stops)\n",
        g_opt.timeout > 0 ? (std::to_string(g_opt.timeout) + " s").c_str() : "no time limit");
    std::fflush(stdout);
    const int16_t r = PP_iGetCard(&req);
    closeSession();

    std::printf("Track 1: %s\n", track1);
    std::printf("Track 2: %s\n", track2);
    std::printf("PAN: %s\n", pan);
    std::printf("Cardholder name: %s\n", name);
    std::printf("Track 1 discretionary data: %s\n", disc);
    std::printf("Card type: %d (%s)\n", req.iCardType, cardTypeName(req.iCardType));
    std::printf("Verification flags: 0x%04X\n", static_cast<unsigned>(req.wVerifyFlags) & 0xFFFFu);
    std::printf("Application code: %d\n", req.wAppCode);
    std::printf("Purse byte: 0x%02X\n", req.bPurseByte);
    std::printf("Requested type: %d\n", req.iAppType);
    const tool::OfflineAuthView oda = tool::offlineAuthentication();
    if (req.iCardType != 0 && req.iCardType != tool::kCardTypeStripe &&
        req.iCardType != tool::kCardTypePurse) {
        std::printf("Offline data authentication: %s%s\n", oda.method,
                    !oda.ran     ? ""
                    : oda.failed ? " (failed)"
                                 : " (passed)");
    }
    std::printf("PP_iGetCard: %s\n", resultLine(r).c_str());
    if (r < 0) throw CLI::RuntimeError(1);
}

}  // namespace

void registerGetCard(CLI::App &app) {
    Options &o = g_opt;
    auto *cmd = app.add_subcommand(
        "getcard", "Acquire a card (swipe or chip) with PP_iGetCard and print the record");
    cmd->add_option("--type", o.type, "Requested application type")
        ->check(CLI::IsMember({"any", "credit", "debit", "purse"}))
        ->default_val("any");
    cmd->add_option("--date", o.date, "Transaction date YYYYMMDD (00000000: none)")
        ->check(dateCheck(false, true));
    cmd->add_option("--timeout", o.timeout, "Seconds to wait for a card; 0: no limit")
        ->default_val(30)
        ->check(CLI::Range(0, 32767));
    cmd->callback(runGetCard);
}

}  // namespace cli
