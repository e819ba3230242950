// padrix open, padrix ident: the connection to the configured PIN-pad.

#include <cstdio>

#include "cli.h"
#include "padrix.h"

namespace cli {

namespace {

// Opens the connection to check it, or to show the PIN-pad's identification. The value each run
// function returns becomes the process exit status through exitCode().
int runOpen() {
    std::printf("opening the PIN-pad...\n");
    const int16_t r = PP_iOpen();
    std::printf("PP_iOpen: %s\n", resultText(r).c_str());
    if (r != PP_OK) return 1;
    // The close result is only shown; the status depends on the open alone.
    std::printf("PP_iClose: %s\n", resultText(PP_iClose()).c_str());
    return 0;
}

int runIdent() {
    const int16_t r = PP_iOpen();
    if (r != PP_OK) {
        std::printf("PP_iOpen: %s\n", resultText(r).c_str());
        return 1;
    }
    const char *id = PP_pszIdentification();
    std::printf("identification: \"%s\"%s\n", id, id[0] ? "" : " (no answer)");
    PP_iClose();
    // An empty identification counts as failure even though the open succeeded.
    return id[0] ? 0 : 1;
}

}  // namespace

void registerLink(CLI::App &app) {
    app.add_subcommand("open", "Open and close the connection; report the result")->callback([] {
        exitCode() = runOpen();
    });
    app.add_subcommand("ident", "Show the PIN-pad's identification")->callback([] {
        exitCode() = runIdent();
    });
}

}  // namespace cli
