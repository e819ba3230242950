// pinpad_sim: a simulated PIN-pad for the frame protocol. Include this one
// header; see sim/README.md.
#pragma once

#include "pinpad_sim/card.h"
#include "pinpad_sim/fault.h"
#include "pinpad_sim/frame.h"
#include "pinpad_sim/recording.h"
#include "pinpad_sim/script.h"
#include "pinpad_sim/server.h"
#include "pinpad_sim/simulator.h"
