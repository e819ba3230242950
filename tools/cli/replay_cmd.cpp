// padrix replay DIR: a call of a field trace played again on pinpad-sim
// (cards from padrix trace FILE --to-cards DIR), its outcome beside the
// trace's.

#include <cstdio>
#include <string>

#include "cli.h"
#include "api/tool_view.h"
#include "replay_run.h"

namespace cli {

namespace {

// Registers and runs the replay subcommand: the parser writes the argument and options into one
// static ReplayOptions, and the callback then turns them into replay::Options, runs the replay
// with its report on stdout and hands a non-zero status on as an exception.
struct ReplayOptions {
    std::string dir;
    std::string date;
    std::string type = "any";
    int timeout = 20;
};

ReplayOptions g_replay;

void runReplay() {
    replay::Options o;
    o.date = g_replay.date;
    // The range check of 1 to 300 on --timeout keeps this narrowing from losing anything.
    o.timeout = static_cast<int16_t>(g_replay.timeout);
    o.appType = g_replay.type == "credit"  ? tool::kCardAppCredit
                : g_replay.type == "debit" ? tool::kCardAppDebit
                : g_replay.type == "purse" ? tool::kCardAppPurse
                                           : tool::kCardAppAny;
    const int status = replay::replayDir(g_replay.dir, o, stdout);
    std::fflush(stdout);
    // CLI::RuntimeError carries the status out through the parser, so 1 and 2 can become the exit
    // code.
    if (status != 0) throw CLI::RuntimeError(status);
}

}  // namespace

void registerReplay(CLI::App &app) {
    // The options are bound by reference and filled after this function has returned, so they need
    // static storage.
    ReplayOptions &o = g_replay;
    auto *cmd = app.add_subcommand(
        "replay",
        "Run a call of a trace again on pinpad-sim (cards from trace --to-cards) and compare; exit "
        "status 0 exact, 1 parted, 2 not replayed");
    cmd->add_option("DIR", o.dir, "A directory written by padrix trace FILE --to-cards DIR")
        ->required();
    cmd->add_option("--date", o.date, "Transaction date YYYYMMDD (default: the trace's)")
        ->check(dateCheck(false, false));
    cmd->add_option("--type", o.type, "Requested application type")
        ->check(CLI::IsMember({"any", "credit", "debit", "purse"}))
        ->default_val("any");
    cmd->add_option("--timeout", o.timeout, "Seconds PP_iGetCard waits for the card")
        ->default_val(20)
        ->check(CLI::Range(1, 300));
    cmd->callback(runReplay);
}

}  // namespace cli
