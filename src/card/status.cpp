// The customer card's status words and their results.
#include "card/card.h"

namespace {

constexpr int ANY_SW2 = -1;

struct StatusRule {
    uint8_t sw1;
    int sw2;  // ANY_SW2 matches every value
    int16_t result;
};

// The first rule that matches decides; more specific rules come first.
constexpr StatusRule kIccStatus[] = {
    {0x90, ANY_SW2, PP_OK},
    {0x62, 0x83, PP_E_ICC_FILE_INVALIDATED},
    {0x62, ANY_SW2, PP_E_ICC_STATUS},
    {0x63, ANY_SW2, PP_E_ICC_WARNING},
    {0x69, 0x83, PP_E_ICC_AUTH_BLOCKED},
    {0x69, 0x84, PP_E_ICC_DATA_INVALIDATED},
    {0x69, 0x85, PP_E_ICC_CONDITIONS},
    {0x69, ANY_SW2, PP_E_ICC_STATUS},
    {0x6A, 0x81, PP_E_ICC_NOT_SUPPORTED},
    {0x6A, 0x83, PP_E_ICC_RECORD_NOT_FOUND},
    {0x6A, ANY_SW2, PP_E_ICC_WRONG_PARAMS},
};

}  // namespace

int16_t iIccStatusResult(uint8_t sw1, uint8_t sw2) {
    for (const StatusRule &rule : kIccStatus) {
        if (rule.sw1 == sw1 && (rule.sw2 == ANY_SW2 || rule.sw2 == sw2)) return rule.result;
    }
    return PP_E_ICC_STATUS;
}
