// Shared set-up of the EMV tests: the library opened on the simulated
// PIN-pad, an EMV card built from a JSON profile in the customer slot,
// the terminal AID table, and readers of what went over the wire.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "card/card.h"
#include "emv/select.h"
#include "emv/terminal_data.h"
#include "base/config.h"
#include "padrix.h"
#include "pinpad_sim/emv_card.h"
#include "pinpad_sim/script.h"
#include "pinpad_sim/simulator.h"
#include "support/card_request.h"
#include "support/pinpad_codes.h"
#include "support/sim_fixture.h"

namespace emvtest {

using Json = nlohmann::ordered_json;
using pinpad_sim::Bytes;
using pinpad_sim::from_hex;
using pinpad_sim::to_hex;

using namespace pinpadcode;

// Card data that a good application's records carry, by record.
inline Json goodRecords(int sfi = 1) {
    return Json::array({
        {{"sfi", sfi},
         {"record", 1},
         {"tlv",
          {{"5A", "4761739001010010"},
           {"5F24", "301231"},
           {"5F25", "200101"},
           {"5F34", "01"},
           {"5F28", "0076"},
           {"57", "4761739001010010D30122011234500000000F"},
           {"5F20", "43415254414F2F5445535445"},
           {"9F1F", "3132333435"}}}},
        {{"sfi", sfi},
         {"record", 2},
         {"tlv",
          {{"8C", "9F02069F03069F1A0295055F2A029A039C019F3704"},
           {"8E", "000000000000000042031E031F00"},
           {"9F07", "FF00"},
           {"9F0E", "0000000000"},
           {"9F0F", "F040FC8000"},
           {"9F08", "0084"}}}},
    });
}

inline Json application(const std::string &aid, const std::string &label = "",
                        Json extra = Json::object()) {
    Json a = {{"aid", aid}};
    if (!label.empty()) a["label"] = label;
    a["aip"] = "1800";
    a["records"] = goodRecords();
    for (auto it = extra.begin(); it != extra.end(); ++it) a[it.key()] = it.value();
    return a;
}

inline Json entry(const std::string &aid, const std::string &label = "", int priority = -1) {
    Json e = {{"aid", aid}};
    if (!label.empty()) e["label"] = label;
    if (priority >= 0) e["priority"] = priority;
    return e;
}

struct AidRow {
    char kind;
    const char *aidHex;
    const char *label;
    uint8_t swipe;
};

class EmvFixture : public testsupport::SimFixture {
protected:
    void SetUp() override {
        testsupport::SimFixture::SetUp();
        g_iAidWorkingCount = EMV_WORKING_COUNT_CONFIGURED;
    }
    void TearDown() override {
        g_iAidWorkingCount = EMV_WORKING_COUNT_CONFIGURED;
        testsupport::SimFixture::TearDown();
    }

    // Replaces the configured terminal AID table.
    void setTable(const std::vector<AidRow> &rows) {
        g_aidCount = 0;
        for (const AidRow &r : rows) {
            AidEntry &e = g_aidTable[g_aidCount++];
            e = AidEntry{};
            e.kind = r.kind;
            const Bytes aid = from_hex(r.aidHex);
            std::memcpy(e.aid, aid.data(), aid.size());
            e.aidLen = static_cast<uint8_t>(aid.size());
            std::strncpy(e.label, r.label, sizeof e.label - 1);
            e.swipeRequired = r.swipe;
        }
    }

    // Puts the card in the customer slot, powers it, sets up the store.
    std::shared_ptr<pinpad_sim::EmvCard> insert(const Json &profile, const char *date = nullptr) {
        auto card = pinpad_sim::EmvCard::from_json(profile.dump());
        sim().insert_card(card);
        EXPECT_EQ(PP_iSCPower(0, 1), 0) << "power on";
        vEmvAddTerminalData(date);
        sim().clear_recording();
        session().clearTrace();
        return card;
    }

    int16_t select(int16_t type = 0) {
        // An unexpected menu ends after 5 s instead of waiting for ever.
        PPCardRequest req = testsupport::cardRequest(5, nullptr, type);
        aidLen = 0;
        tableIndex = 0xFF;
        std::memset(aid, 0, sizeof aid);
        return iEmvSelectApplication(nullptr, 0, &req, aid, &aidLen, &tableIndex);
    }
    std::string chosen() const { return to_hex(Bytes(aid, aid + aidLen)); }

    // Commands sent to the customer card, as hexadecimal text.
    std::vector<std::string> apdus() {
        std::vector<std::string> out;
        for (const auto &a : sim().recording().apdus(pinpad_sim::kCustomerSlot)) {
            out.push_back(to_hex(a.command));
        }
        return out;
    }
    // Commands that start with `prefix` (hexadecimal text).
    size_t countCommands(const std::string &prefix) {
        size_t n = 0;
        for (const auto &c : apdus()) n += c.rfind(prefix, 0) == 0;
        return n;
    }

    // Display texts sent by the library, in order.
    std::vector<std::string> displays() {
        std::vector<std::string> out;
        for (const auto &r : requests(kDisplay)) out.emplace_back(r.data.begin(), r.data.end());
        return out;
    }

    // The value of a tag in the transaction data store ("" when absent).
    static std::string stored(uint16_t tag) {
        int16_t len = 0;
        uint8_t *v = nullptr;
        if (!iTlvStoreFind(tag, &len, &v)) return "";
        return to_hex(Bytes(v, v + len));
    }
    static bool inStore(uint16_t tag) {
        int16_t len = 0;
        return iTlvStoreFind(tag, &len, nullptr) != 0;
    }

    uint8_t aid[AID_MAX_LEN] = {};
    uint8_t aidLen = 0;
    uint8_t tableIndex = 0xFF;
};

}  // namespace emvtest
