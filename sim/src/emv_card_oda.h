// The EMV card model's ICC key pair: the dynamic signatures of INTERNAL
// AUTHENTICATE (DDA) and of a GENERATE AC that asks for one (CDA), and the
// ways a profile can make them wrong on purpose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "pinpad_sim/frame.h"

namespace pinpad_sim {

// "icc_key" of an application: {"modulus", "private_exponent",
// "dynamic_number" (default 2 bytes from the ATC), "un_offset" (where the
// unpredictable number lies in the GENERATE AC data, default the CDOL1 of
// the profile generator's cards), "flaw"}.
struct IccKeySpec {
    Bytes modulus;
    Bytes private_exponent;
    Bytes dynamic_number;
    int un_offset = 25;
    int un_offset2 = 7;  // the same in the second GENERATE AC's data
    // "": a good signature; "format", "hash", "number_length", "cid";
    // "second_hash": the second GENERATE AC's hash wrong.
    std::string flaw;
};

std::optional<IccKeySpec> parse_icc_key(const nlohmann::ordered_json &app,
                                        const std::string &where);

// The answer data of INTERNAL AUTHENTICATE: template 80 holding the signed
// dynamic application data over the DDOL data `ddol_data`.
Bytes dda_answer(const IccKeySpec &key, const Bytes &number, const Bytes &ddol_data);

// The answer data of a GENERATE AC with a CDA signature: template 77 with
// CID, ATC, IAD and 9F4B, signed over the unpredictable number in the
// command data `cdol_data` and the hash of the PDOL data, the first
// GENERATE AC's data (`first_data`, empty for the first), the command data
// and the other data objects of the answer.
Bytes cda_answer(const IccKeySpec &key, const Bytes &number, uint8_t cid, const Bytes &atc,
                 const Bytes &ac, const Bytes &iad, const Bytes &pdol_data, const Bytes &first_data,
                 const Bytes &cdol_data, bool second);

}  // namespace pinpad_sim
