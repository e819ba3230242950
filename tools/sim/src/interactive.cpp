#include "interactive.h"

namespace pinpad_sim {

int run_interactive(Simulator &, const InteractiveSetup &) {
    return 0;
}

}  // namespace pinpad_sim
