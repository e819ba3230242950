// padrix trace FILE: the library's trace log explained; with --to-cards,
// the simulator cards, cardholder script and settings that replay it.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli.h"
#include "trace_cards.h"
#include "trace_explain.h"

namespace cli {

namespace {

// Parses the arguments of the trace subcommand and sends the opened log to one of two consumers:
// the card writer when a directory was given, otherwise the explainer, whose events are printed
// one by one. The parser fills one shared options object before the callback reads it, and
// failures leave as CLI runtime errors that carry the exit status.
struct TraceOptions {
    std::string file;
    bool json = false;
    std::string cardsDir;
};

// Static storage is needed because the parser keeps references to these fields after registerTrace
// has returned and writes them later, while parsing.
TraceOptions g_trace;

void runTrace() {
    std::error_code ec;
    std::ifstream in(g_trace.file, std::ios::binary);
    // On some platforms opening a directory succeeds and just the later reads fail, so a directory
    // is ruled out here.
    if (!in || std::filesystem::is_directory(g_trace.file, ec)) {
        std::fprintf(stderr, "padrix trace: cannot read %s\n", g_trace.file.c_str());
        throw CLI::RuntimeError(1);
    }
    if (!g_trace.cardsDir.empty()) {
        const int status = tracelog::writeCards(in, g_trace.file, g_trace.cardsDir, stdout);
        if (status != 0) throw CLI::RuntimeError(status);
        return;
    }
    const bool json = g_trace.json;
    tracelog::explainStream(in, [json](const tracelog::Event &e) {
        if (json) {
            tracelog::renderJson(e, stdout);
        } else {
            tracelog::renderText(e, stdout);
        }
    });
    std::fflush(stdout);
    if (in.bad()) {
        std::fprintf(stderr, "padrix trace: reading %s failed\n", g_trace.file.c_str());
        throw CLI::RuntimeError(1);
    }
}

}  // namespace

void registerTrace(CLI::App &app) {
    TraceOptions &o = g_trace;
    auto *cmd = app.add_subcommand(
        "trace", "Explain a trace log: commands, status words, TLV data, TVR/TSI/CVM, findings");
    cmd->add_option("FILE", o.file, "The trace log ([Debug] FileName of PADRIX.INI)")->required();
    cmd->add_flag("--json", o.json, "One JSON object per line, for tools");
    cmd->add_option("--to-cards", o.cardsDir,
                    "Write pinpad-sim cards, a cardholder script and PADRIX.INI lines that "
                    "replay each call of the trace into this directory");
    cmd->callback(runTrace);
}

}  // namespace cli
