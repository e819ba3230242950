// A card model's commands as a table: each row names a class, an
// instruction and the member that answers it, so that a model's answer is a
// look-up and one short handler per command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pinpad_sim {

// A command as the models read it: its bytes, its header and its data
// (what each model takes for data is its own rule).
struct Apdu {
    std::span<const uint8_t> bytes;
    uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    size_t lc = 0;  // byte 5 (Lc or Le), 0 when the command has none
    std::span<const uint8_t> data;
};

// The header of `c` (at least 4 bytes) and its fifth byte.
inline Apdu header_of(std::span<const uint8_t> c) {
    Apdu a;
    a.bytes = c;
    a.cla = c[0];
    a.ins = c[1];
    a.p1 = c[2];
    a.p2 = c[3];
    a.lc = c.size() > 4 ? c[4] : 0;
    return a;
}

// The row of `table` for class `cla` and instruction `ins`, or null.
template <class Row, size_t N>
const Row *find_command(const Row (&table)[N], uint8_t cla, uint8_t ins) {
    for (const Row &row : table) {
        if (row.cla == cla && row.ins == ins) return &row;
    }
    return nullptr;
}

}  // namespace pinpad_sim
