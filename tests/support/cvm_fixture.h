// Set-up of the cardholder verification tests: an EMV card with a PIN in
// the simulated PIN-pad, its application read into the data store as the
// transaction does it, and readers of the PIN dialogue on the wire.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "card/card.h"
#include "support/emv_fixture.h"
#include "emv/read.h"

namespace cvmtest {

using namespace emvtest;
using pinpad_sim::Script;

constexpr const char *kAid = "A0000000031010";
constexpr const char *kPin = "9753";  // digits that no other card data carry

// A VISA application whose record 2 carries the CVM list `cvmList` (hex;
// empty: no tag 8E) and whose PIN is kPin.
inline Json pinApplication(const std::string &cvmList, int tries = 3,
                           const std::string &aip = "1800") {
    Json app = application(kAid, "VISA CREDITO");
    app["aip"] = aip;
    app["pin"] = kPin;
    app["pin_tries"] = tries;
    Json &tlv = app["records"][1]["tlv"];
    if (cvmList.empty()) {
        tlv.erase("8E");
    } else {
        tlv["8E"] = cvmList;
    }
    return app;
}

inline Json emvCard(const Json &app) {
    return {{"type", "emv"}, {"protocol", 0}, {"applications", Json::array({app})}};
}

class CvmFixture : public EmvFixture {
protected:
    // Inserts the card, reads its application into the store and starts
    // the recording and the trace afresh.
    std::shared_ptr<pinpad_sim::EmvCard> prepare(const Json &app) {
        auto card = insert(emvCard(app));
        const Bytes aid = from_hex(kAid);
        EXPECT_EQ(iEmvReadApplicationData(aid.data(), static_cast<uint8_t>(aid.size())), 0);
        sim().clear_recording();
        session().clearTrace();
        return card;
    }

    static std::string tvr() { return stored(0x95); }
    static std::string tsi() { return stored(0x9B); }
    static uint8_t tvrByte(int n) { return g_pbTvr != nullptr ? g_pbTvr[n - 1] : 0xEE; }
    static uint8_t tsiByte1() { return g_pbTsi != nullptr ? g_pbTsi[0] : 0xEE; }

    // VERIFY commands sent to the card, as hexadecimal text of what the
    // recording keeps.
    std::vector<std::string> verifies() {
        std::vector<std::string> out;
        for (const auto &c : apdus()) {
            if (c.rfind("0020", 0) == 0) out.push_back(c);
        }
        return out;
    }
    size_t prompts() { return count(kStringEntry); }

    // The secret must not appear in `text` as digits, as the hexadecimal
    // text of its ASCII codes, or as the nibbles of a PIN block.
    static void expectNoPin(const std::string &text, const std::string &where) {
        std::string lower = text;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::string spaced;  // "97 53"
        std::string ascii;   // "39373533"
        const std::string pin = kPin;
        for (size_t i = 0; i < pin.size(); ++i) {
            ascii += "3" + pin.substr(i, 1);
            spaced += pin.substr(i, 1);
            if (i % 2 == 1 && i + 1 < pin.size()) spaced += " ";
        }
        for (const std::string &needle : {pin, spaced, ascii}) {
            EXPECT_EQ(lower.find(needle), std::string::npos) << where << " holds " << needle;
        }
    }

    // The PIN reaches the card only inside VERIFY commands, each carrying
    // `block` (hex) after 00 20 00 80 08; the rest of the simulator's
    // recording (the typed answers included) holds it in no form.
    void expectPinOnlyInVerify(const std::vector<std::string> &blocks) {
        pinpad_sim::Recording rec = sim().recording();
        std::vector<std::string> seen;
        std::vector<pinpad_sim::Event> others;
        for (const auto &e : rec.events) {
            const bool exchange =
                e.kind == pinpad_sim::Event::Kind::kRequest && e.code == kExchange;
            const bool apdu = e.kind == pinpad_sim::Event::Kind::kApdu;
            const size_t at = exchange ? 5 : 0;  // the exchange's own header
            if ((exchange || apdu) && e.data.size() > at + 1 && e.data[at] == 0x00 &&
                e.data[at + 1] == 0x20) {
                if (apdu) seen.push_back(to_hex(Bytes(e.data.begin(), e.data.end())));
                continue;
            }
            others.push_back(e);
        }
        std::vector<std::string> want;
        for (const auto &b : blocks) want.push_back("0020008008" + b);
        EXPECT_EQ(seen, want);
        rec.events = others;
        expectNoPin(rec.to_json(), "recording");
    }
};

}  // namespace cvmtest
