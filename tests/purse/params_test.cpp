// Parsing of the purse parameter records (back-office parameter 78) in
// their three forms, and the records that must be refused.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "padrix.h"
#include "purse/params.h"

namespace {

// The fields after the form's own part, the same in every form.
std::string commonTail(const std::string &currency) {
    return std::string("PURSE LABEL 16CH") +  // label
           "A9" + "xx" + "7" +                // option flags, 2 not examined, option byte 2
           currency +                         // 3 decimal digits, driver mode non-zero only
           "05" + "  250" + "3C" + "01000" +  // purse flags, limit A, byte q, limit B
           "seven.." + " 30";                 // 7 not examined, days of grace
}

std::string record(const std::string &countDigits, const std::string &body) {
    return "N?" + countDigits + body;
}

const std::string kModeZero =
    record("57", std::string("52A0") + "11" + "22" + "33" + "zz" + commonTail(""));
const std::string kCardForm =
    record("61", std::string("0") + "52A0" + "11" + "22" + "33" + "zz" + commonTail("986"));
const std::string kChipForm = record("63", std::string("1") + "A0000000991010" + commonTail("840"));

int16_t parse(const std::string &text, int16_t mode, PurseParams *out = nullptr) {
    // The driver hands over a buffer of 70 bytes, zero after the text.
    char buf[PURSE_PARAM_RECORD_SIZE] = {};
    std::memcpy(buf, text.data(), std::min(text.size(), sizeof buf));
    return iPurseParamParse(buf, sizeof buf, mode, out);
}

}  // namespace

TEST(PurseParams, TheThreeForms) {
    ASSERT_EQ(kModeZero.size(), 4u + 57u);
    ASSERT_EQ(kCardForm.size(), 4u + 61u);
    ASSERT_EQ(kChipForm.size(), 4u + 63u);

    PurseParams p{};
    ASSERT_EQ(parse(kModeZero, 0, &p), 0);
    EXPECT_EQ(p.chip, 0);
    EXPECT_EQ(p.purseCode, 0x52A0);
    EXPECT_EQ(p.p1, 0x11);
    EXPECT_EQ(p.p2, 0x22);
    EXPECT_EQ(p.p3, 0x33);
    EXPECT_EQ(p.currency, 0) << "no currency with driver mode 0";
    EXPECT_STREQ(p.label, "PURSE LABEL 16CH");
    EXPECT_EQ(p.optionFlags, 0xA9);
    EXPECT_EQ(p.option2, 7);
    EXPECT_EQ(p.purseFlags, 0x05);
    EXPECT_EQ(p.limitA, 250u) << "decimal fields may start with spaces";
    EXPECT_EQ(p.q, 0x3C);
    EXPECT_EQ(p.limitB, 1000u);
    EXPECT_EQ(p.graceDays, 30);

    p = PurseParams{};
    ASSERT_EQ(parse(kCardForm, 1, &p), 0);
    EXPECT_EQ(p.chip, 0);
    EXPECT_EQ(p.purseCode, 0x52A0);
    EXPECT_EQ(p.currency, 986);
    EXPECT_EQ(p.graceDays, 30);

    p = PurseParams{};
    ASSERT_EQ(parse(kChipForm, 1, &p), 0);
    EXPECT_EQ(p.chip, 1);
    const uint8_t aid[] = {0xA0, 0x00, 0x00, 0x00, 0x99, 0x10, 0x10};
    EXPECT_EQ(std::memcmp(p.aid, aid, sizeof aid), 0);
    EXPECT_EQ(p.purseCode, 0);
    EXPECT_EQ(p.currency, 840);
    EXPECT_STREQ(p.label, "PURSE LABEL 16CH");
    EXPECT_EQ(p.limitB, 1000u);
    EXPECT_EQ(p.graceDays, 30);

    EXPECT_EQ(parse(kChipForm, 1, nullptr), 0) << "checking only";
}

TEST(PurseParams, RefusedRecords) {
    auto with = [](std::string s, size_t at, const std::string &part) {
        return s.replace(at, part.size(), part);
    };
    struct Case {
        const char *name;
        std::string text;
        int16_t mode;
        int16_t result;
    };
    const std::vector<Case> cases = {
        {"first character not N", with(kModeZero, 0, "M"), 0, PP_E_PARAM_FORMAT},
        {"empty", "", 0, PP_E_PARAM_FORMAT},
        {"count not decimal", with(kModeZero, 2, "x7"), 0, PP_E_PARAM_FORMAT},
        {"mode 0 record read with mode 1: no form character", kModeZero, 1, PP_E_PARAM_FORMAT},
        {"mode 0 record with a form character", with(kModeZero, 4, "0"), 1, PP_E_PARAM_LENGTH},
        {"card form read with mode 0", kCardForm, 0, PP_E_PARAM_LENGTH},
        {"count says 63 for the card form", with(kCardForm, 2, "63"), 1, PP_E_PARAM_LENGTH},
        {"form character neither 0 nor 1", with(kChipForm, 4, "2"), 1, PP_E_PARAM_FORMAT},
        {"text shorter than its count", kChipForm.substr(0, 60), 1, PP_E_PARAM_LENGTH},
        {"only the head", "N?57", 0, PP_E_PARAM_LENGTH},
        {"purse code not hex", with(kModeZero, 4, "52G0"), 0, PP_E_PARAM_FORMAT},
        {"AID not hex", with(kChipForm, 5, "Z0"), 1, PP_E_PARAM_FORMAT},
        {"option byte 2 not hex", with(kModeZero, 4 + 12 + 20, "g"), 0, PP_E_PARAM_FORMAT},
        {"currency not decimal", with(kChipForm, 5 + 14 + 21, "X86"), 1, PP_E_PARAM_FORMAT},
        {"days of grace not decimal", with(kChipForm, 4 + 63 - 3, "ABC"), 1, PP_E_PARAM_FORMAT},
    };
    for (const Case &c : cases) {
        PurseParams p{};
        p.graceDays = 4242;
        EXPECT_EQ(parse(c.text, c.mode, &p), c.result) << c.name;
        EXPECT_EQ(p.graceDays, 4242) << c.name << ": the record is written only on success";
    }
    // A record filling the whole buffer without a zero byte stays inside it.
    char full[PURSE_PARAM_RECORD_SIZE];
    std::memset(full, 'N', sizeof full);
    EXPECT_EQ(iPurseParamParse(full, sizeof full, 1, nullptr), PP_E_PARAM_FORMAT);
    EXPECT_EQ(iPurseParamParse(nullptr, 70, 1, nullptr), PP_E_PARAM_LENGTH);
}
