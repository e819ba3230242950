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
#include "card/offline_pin.h"
#include "support/card_request.h"
#include "support/cvm_fixture.h"
#include "support/emv_fixture.h"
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

// The stack below the test: what the library's calls left behind there.
// The library runs below a padding that the test's own later calls (the
// search among them) stay within, so that they cannot overwrite its
// leftovers; the region is cleared first, so that only the library's own
// can be found.
constexpr size_t kPad = 16 * 1024, kStackArea = 64 * 1024;

__attribute__((noinline)) const uint8_t *stackMark() {
    return static_cast<const uint8_t *>(__builtin_frame_address(0));
}

__attribute__((noinline)) void clearStackBelow() {
    volatile uint8_t area[kPad + kStackArea + 4096];
    for (size_t i = 0; i < sizeof area; ++i) area[i] = 0;
}

// Runs `call` below the padding.
template <typename Call>
__attribute__((noinline)) auto runBelow(Call call) {
    volatile uint8_t pad[kPad];
    pad[0] = 0;
    auto r = call();
    pad[kPad - 1] = pad[0];
    return r;
}

__attribute__((noinline, no_sanitize("address"))) std::vector<bool> stackBelowHolds(
    const uint8_t *mark, const std::vector<Bytes> &patterns) {
    const uint8_t *low = mark - kPad - kStackArea;
    std::vector<bool> found;
    for (const Bytes &p : patterns) found.push_back(contains(low, kStackArea, p));
    return found;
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
        // The plaintext block: 2N, the digits, F filler.
        std::string nibbles = pin;
        nibbles.resize(14, 'F');
        const Bytes block =
            from_hex(to_hex(Bytes{static_cast<uint8_t>(0x20 + pin.size())}) + nibbles);
        forms.emplace_back("PIN block", block);
        forms.emplace_back("PIN block as frame hex", text(to_hex(block)));
        Bytes verify = from_hex("0020008008");
        verify.insert(verify.end(), block.begin(), block.end());
        forms.emplace_back("VERIFY command", verify);
    }
};

class PinWipe : public cvmtest::CvmFixture {
protected:
    // Searches the stack at once after the library's call, before any
    // other work of the test's own.
    static std::vector<bool> stackHolds(const uint8_t *mark, const PinForms &pin) {
        std::vector<Bytes> patterns;
        for (const auto &f : pin.forms) patterns.push_back(f.second);
        return stackBelowHolds(mark, patterns);
    }
    void expectOffStack(const PinForms &pin, const std::vector<bool> &found,
                        const std::string &when) {
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_FALSE(found[i]) << pin.forms[i].first << " left on the stack " << when;
        }
    }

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

// The searches find what is left: a block in a static buffer, and one in
// the frame of a call that has returned.
uint8_t g_planted[64];

__attribute__((noinline)) uint8_t leaveOnStack(const Bytes &b) {
    volatile uint8_t local[64];
    for (size_t i = 0; i < b.size(); ++i) local[i] = b[i];
    return local[0];
}

TEST(PinWipeSearch, FindsWhatIsLeft) {
    const Bytes block = from_hex("2897531864FFFFFF");
    EXPECT_FALSE(inWritableData(block));
    std::memcpy(g_planted + 3, block.data(), block.size());
    EXPECT_TRUE(inWritableData(block));
    std::memset(g_planted, 0, sizeof g_planted);
    const uint8_t *mark = stackMark();
    clearStackBelow();
    EXPECT_FALSE(stackBelowHolds(mark, {block})[0]);
    EXPECT_EQ(runBelow([&] { return leaveOnStack(block); }), 0x28);
    EXPECT_TRUE(stackBelowHolds(mark, {block})[0]);
}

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
    const auto expected = pinpad_sim::pin_block(3, key, pin, r.pszPan);
    PinForms forms(pin);
    // The enciphered block belongs to the host's record alone.
    const Bytes enciphered(expected.begin(), expected.end());
    forms.forms.emplace_back("enciphered block", enciphered);
    forms.forms.emplace_back("enciphered block as frame hex", text(to_hex(enciphered)));
    sim().set_script(Script().pin(pin));
    const uint8_t *mark = stackMark();
    clearStackBelow();
    const int16_t result = runBelow([&] { return PP_iGetPIN(&r); });
    const auto onStack = stackHolds(mark, forms);
    ASSERT_EQ(result, 0);
    ASSERT_EQ(Bytes(block, block + 16), enciphered);
    std::memset(block, 0, sizeof block);
    expectOffStack(forms, onStack, "after PP_iGetPIN");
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
    testsupport::CardRequest request(20, "20260101");
    PPCardRequest &req = request.req;
    const PinForms right(pin), wrong("11223344");
    const uint8_t *mark = stackMark();
    clearStackBelow();
    const int16_t result = runBelow([&] { return PP_iGetCard(&req); });
    const auto rightOnStack = stackHolds(mark, right), wrongOnStack = stackHolds(mark, wrong);
    ASSERT_EQ(result, 0) << trace();
    expectOffStack(right, rightOnStack, "after the offline PIN dialogue");
    expectOffStack(wrong, wrongOnStack, "after the offline PIN dialogue (the wrong PIN)");
    EXPECT_EQ(req.wVerifyFlags, 0x0001) << "offline plaintext PIN";
    size_t verifies = 0;
    for (const auto &a : sim().recording().apdus(pinpad_sim::kCustomerSlot)) {
        verifies += a.command.size() > 2 && a.command[1] == 0x20;
    }
    EXPECT_EQ(verifies, 2u);
    expectNowhere(right, "after the offline PIN dialogue");
    expectNowhere(wrong, "after the offline PIN dialogue (the wrong PIN)");
}

// The dialogue alone, so that nothing the transaction does afterwards
// covers what it might have left on the stack.
TEST_F(PinWipe, OfflinePinDialogueAloneLeavesNothingOnTheStack) {
    prepare(cvmtest::pinApplication("00000000000000000100"));
    const std::string pin = cvmtest::kPin;
    sim().set_script(Script().type("1111").type(pin));
    const PinForms right(pin), wrong("1111");
    const uint8_t *mark = stackMark();
    clearStackBelow();
    const int16_t result = runBelow([] { return iEmvOfflinePin(1, 5, nullptr); });
    const auto rightOnStack = stackHolds(mark, right), wrongOnStack = stackHolds(mark, wrong);
    ASSERT_EQ(result, 0);
    expectOffStack(right, rightOnStack, "after iEmvOfflinePin");
    expectOffStack(wrong, wrongOnStack, "after iEmvOfflinePin (the wrong PIN)");
    expectNowhere(right, "after iEmvOfflinePin");
}

// One prompt and one VERIFY, the last exchanges of the call: whatever the
// library does not wipe is still there afterwards.
TEST_F(PinWipe, OnePinVerifyLeavesNothingBehind) {
    prepare(cvmtest::pinApplication("00000000000000000100"));
    const std::string pin = cvmtest::kPin;
    sim().set_script(Script().type(pin));
    const PinForms forms(pin);
    const uint8_t header[4] = {0x00, 0x20, 0x00, 0x80};
    uint8_t sw[2] = {};
    const uint8_t *mark = stackMark();
    clearStackBelow();
    const int16_t result = runBelow([&] {
        return iSCPinVerify(0, "DIGITE SENHA:", 5, header, PIN_BLOCK_CONTROL_PLAIN, nullptr, sw);
    });
    const auto onStack = stackHolds(mark, forms);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(sw[0], 0x90);
    expectOffStack(forms, onStack, "after iSCPinVerify");
    expectNowhere(forms, "after iSCPinVerify");
}

}  // namespace
