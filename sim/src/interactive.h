// The person at the simulated PIN-pad: draws the display on the terminal and
// turns key presses into keys, typed entries, swipes and card movements.
#pragma once

#include <memory>
#include <string>

#include "pinpad_sim/simulator.h"

namespace pinpad_sim {

struct InteractiveSetup {
    std::string where;                // how the host reaches us (pty path, TCP port)
    std::shared_ptr<CardModel> card;  // inserted by the 'I' key
    Swipe swipe;                      // swiped by the 'S' key
};

// Runs until the person quits ('Q' or Ctrl-C). stdin must be a terminal.
int run_interactive(Simulator &sim, const InteractiveSetup &setup);

}  // namespace pinpad_sim
