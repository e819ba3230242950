// What the bytes of a trace mean: command names of the customer card (EMV
// and purse card) and of the two kinds of SAM, status words, BER-TLV trees
// with EMV tag names and decoded values, and the bit-by-bit reading of TVR,
// TSI, CVM Results, AIP and the other coded data objects.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "trace_reader.h"

namespace tracelog {

// One piece of an explanation: "label: value", with pieces under it.
struct Item {
    std::string label;
    std::string value;
    std::vector<Item> items;
};

enum class Command {
    Unknown,
    Select,
    ReadRecord,
    GetProcessingOptions,
    GenerateAc,
    GetData,
    InternalAuthenticate,
    Verify,
    GetResponse,
    GetChallenge,
    ExternalAuthenticate,
    PurseCard,  // a class A0 purse card command other than the above
    Sam,        // a class 01 SAM command
    PurseSam,   // a purse SAM command
};

// What earlier exchanges taught: the lists that give command data its meaning.
struct DecodeContext {
    Bytes pdol;                       // 9F38 of the last FCI
    Bytes cdol1;                      // 8C of the records
    Bytes cdol2;                      // 8D of the records
    bool afterArqc = false;           // the last GENERATE AC asked for an ARQC
    Command last = Command::Unknown;  // the command a GET RESPONSE fetches for
};

struct CommandInfo {
    Command kind = Command::Unknown;
    std::string name;         // "READ RECORD SFI 1 record 2"
    std::vector<Item> items;  // the command data explained
};

// Names the command sent to `slot` (0 the customer card, 1 the SAM).
CommandInfo describeCommand(long slot, const Bytes &command, const DecodeContext &context);

// The status word's meaning ("success", "6 bytes waiting: GET RESPONSE").
std::string statusMeaning(uint8_t sw1, uint8_t sw2);
// For a customer card's EMV command, the result the library maps it to ("" for 90xx).
std::string emvStatusResult(uint8_t sw1, uint8_t sw2);
// For a purse card's (class A0) command, the result its status word maps to ("" for 90xx, 61xx).
std::string purseStatusResult(uint8_t sw1, uint8_t sw2);

// The answer's data (status word removed) as a TLV tree; empty when the
// data are not BER-TLV. `command` gives tag 80 its meaning.
std::vector<Item> tlvTree(const Bytes &data, Command command, DecodeContext &context);

// An EMV tag's name ("" when not known).
std::string tagName(uint32_t tag);

// Bit-by-bit readings, one item per byte with the set bits under it.
std::vector<Item> explainTvr(const Bytes &tvr);
std::vector<Item> explainTsi(const Bytes &tsi);
std::vector<Item> explainCvmResults(const Bytes &cvm);
// A data object list split into its entries, with the data sent for each
// when `data` is given.
std::vector<Item> explainDol(const Bytes &dol, const Bytes *data);

// The value of a tag explained in one line ("" when nothing to add).
std::string decodeValue(uint32_t tag, const Bytes &value);

// Walks a BER-TLV string: calls visit(tag, value) for each object at the top
// level; false when the coding is broken.
bool forEachTlv(const Bytes &data, size_t from, size_t to,
                const std::function<void(uint32_t, size_t, size_t)> &visit);

// Finds a tag anywhere in a TLV tree (first occurrence, depth first).
bool findTlv(const Bytes &data, uint32_t tag, Bytes &value);

}  // namespace tracelog
