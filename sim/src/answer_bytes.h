// The small pieces every card model builds its answers from.
#pragma once

#include <cstdint>

#include "pinpad_sim/frame.h"

namespace pinpad_sim {

// A status word alone.
inline Bytes sw(uint8_t sw1, uint8_t sw2) {
    return {sw1, sw2};
}

// Data followed by 90 00.
inline Bytes with_ok(Bytes data) {
    data.push_back(0x90);
    data.push_back(0x00);
    return data;
}

inline void append(Bytes &to, const Bytes &more) {
    to.insert(to.end(), more.begin(), more.end());
}

}  // namespace pinpad_sim
