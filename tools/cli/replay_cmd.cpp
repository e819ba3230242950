// padrix replay DIR: a call of a field trace played again on pinpad-sim.

#include "cli.h"

namespace cli {

void registerReplay(CLI::App &app) {
    (void)app;
}

}  // namespace cli
