// The PIN leaves nothing behind. After PP_iGetPIN and after an offline PIN
// dialogue in a chip transaction, none of the library's static buffers (all
// of the program's writable data is searched) holds the digits, their hex
// text as the frames carry them, the plaintext PIN block or the VERIFY
// command; neither the trace nor the simulated PIN-pad's record of the
// host's frames shows them.

#include <gtest/gtest.h>

#include <elf.h>
#include <link.h>

#include <cstring>
#include <string>
#include <vector>

#include "acquire/getcard.h"
#include "emv/emv_fixture.h"
#include "pinpad_sim/emv_card.h"
#include "pinpad_sim/script.h"

using namespace emvtest;
using pinpad_sim::Script;

namespace {

// The writable segments of the program (its static data and buffers).
std::vector<std::pair<const uint8_t *, size_t>> writableData() {
    std::vector<std::pair<const uint8_t *, size_t>> out;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *arg) {
            auto &v = *static_cast<std::vector<std::pair<const uint8_t *, size_t>> *>(arg);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto &ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_W)) continue;
                v.emplace_back(reinterpret_cast<const uint8_t *>(info->dlpi_addr + ph.p_vaddr),
                               ph.p_memsz);
            }
            return 1;  // the program only: the library is linked into it
        },
        &out);
    return out;
}

// Searches raw memory: under AddressSanitizer the guard zones between
// static objects are part of the segments, so the search is not checked.
__attribute__((no_sanitize("address"))) bool contains(const uint8_t *p, size_t n,
                                                      const Bytes &pattern) {
    for (size_t i = 0; i + pattern.size() <= n; ++i) {
        size_t k = 0;
        while (k < pattern.size() && p[i + k] == pattern[k]) ++k;
        if (k == pattern.size()) return true;
    }
    return false;
}

bool inWritableData(const Bytes &pattern) {
    for (const auto &[p, n] : writableData()) {
        if (contains(p, n, pattern)) return true;
    }
    return false;
}

Bytes text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// The same bytes as the trace writes them (" 28 97 53 ...").
std::string traceHex(const Bytes &b) {
    std::string s;
    for (uint8_t v : b) {
        char h[4];
        std::snprintf(h, sizeof h, " %02X", v);
        s += h;
    }
    return s;
}

// The forms in which a PIN could be left behind.
struct PinForms {
    std::vector<std::pair<std::string, Bytes>> forms;
    explicit PinForms(const std::string &pin) {
        forms.emplace_back("digits", text(pin));
        forms.emplace_back("digits as frame hex", text(to_hex(text(pin))));
        if (pin.size() == 8) {
            Bytes block = from_hex("28" + pin + "FFFFFF");
            forms.emplace_back("PIN block", block);
            forms.emplace_back("PIN block as frame hex", text(to_hex(block)));
            Bytes verify = from_hex("0020008008");
            verify.insert(verify.end(), block.begin(), block.end());
            forms.emplace_back("VERIFY command", verify);
        }
    }
};

class PinWipe : public EmvFixture {
protected:
    void expectNowhere(const PinForms &pin, const std::string &when) {
        const std::string t = trace();
        for (const auto &[what, bytes] : pin.forms) {
            EXPECT_FALSE(inWritableData(bytes)) << what << " in the library's data " << when;
            EXPECT_EQ(t.find(std::string(bytes.begin(), bytes.end())), std::string::npos)
                << what << " in the trace " << when;
            EXPECT_EQ(t.find(traceHex(bytes)), std::string::npos)
                << what << " as hex in the trace " << when;
            for (const auto &e : sim().recording().events) {
                using K = pinpad_sim::Event::Kind;
                if (e.kind != K::kRequest && e.kind != K::kBadFrame && e.kind != K::kNoiseIn)
                    continue;
                const std::string raw(e.raw.begin(), e.raw.end());
                EXPECT_EQ(raw.find(std::string(bytes.begin(), bytes.end())), std::string::npos)
                    << what << " in the recorded host frame " << pinpad_sim::describe(e) << " "
                    << when;
            }
        }
    }
};

TEST_F(PinWipe, EncipheredEntryLeavesNoDigitsOrBlock) {
    const std::string pin = "97531864";
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint8_t block[16] = {};
    PPPinRequest r{};
    r.wVersion = PP_PIN_REQUEST_VERSION;
    r.iTimeout = 10;
    r.pszPrompt = "SENHA:";
    r.pszPan = "4761739001010010";
    r.wKeyIndex = 3;
    r.pbKeyData = key;
    r.pbPinBlock = block;
    sim().set_script(Script().pin(pin));
    ASSERT_EQ(PP_iGetPIN(&r), 0);
    const auto expected = pinpad_sim::pin_block(3, key, pin);
    ASSERT_EQ(Bytes(block, block + 16), Bytes(expected.begin(), expected.end()));
    PinForms forms(pin);
    // The enciphered block belongs to the host's record alone.
    const Bytes enciphered(block, block + 16);
    forms.forms.emplace_back("enciphered block", enciphered);
    forms.forms.emplace_back("enciphered block as frame hex", text(to_hex(enciphered)));
    std::memset(block, 0, sizeof block);
    expectNowhere(forms, "after PP_iGetPIN");
}

TEST_F(PinWipe, OfflinePinDialogueLeavesNoDigitsBlockOrCommand) {
    const std::string pin = "97531864";
    Json app = application("A0000000031010", "VISA CREDITO");
    for (auto &rec : app["records"]) {
        if (rec["tlv"].contains("8E")) rec["tlv"]["8E"] = "00000000000000000100";
    }
    app["pin"] = pin;
    app["pin_tries"] = 3;
    Json card = {{"type", "emv"}, {"protocol", 0}, {"applications", Json::array({app})}};
    sim().insert_card(pinpad_sim::EmvCard::from_json(card.dump()));
    // A wrong PIN first, so that the dialogue runs twice.
    sim().set_script(Script().type("11223344").type(pin));
    char track1[CARD_TRACK1_SIZE] = {}, track2[CARD_TRACK2_SIZE] = {}, pan[CARD_PAN_SIZE] = {},
         name[CARD_NAME_SIZE] = {}, disc[CARD_TRACK1_DISC_SIZE] = {};
    PPCardRequest req{};
    req.wVersion = PP_CARD_REQUEST_VERSION;
    req.iTimeout = 20;
    req.pszDate = "20260101";
    req.pszTrack1 = track1;
    req.pszTrack2 = track2;
    req.pszPan = pan;
    req.pszName = name;
    req.pszTrack1Disc = disc;
    ASSERT_EQ(PP_iGetCard(&req), 0) << trace();
    EXPECT_EQ(req.wVerifyFlags, 0x0001) << "offline plaintext PIN";
    size_t verifies = 0;
    for (const auto &a : sim().recording().apdus(pinpad_sim::kCustomerSlot)) {
        verifies += a.command.size() > 2 && a.command[1] == 0x20;
    }
    EXPECT_EQ(verifies, 2u);
    expectNowhere(PinForms(pin), "after the offline PIN dialogue");
    expectNowhere(PinForms("11223344"), "after the offline PIN dialogue (the wrong PIN)");
}

}  // namespace
