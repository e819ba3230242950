// The announced transaction, the unpredictable number and the payment's
// state between the host's calls.
#include "emv/payment.h"

#include <cstring>

#include "padrix.h"
#include "platform/platform.h"

EmvPending g_emvPending = {};
uint8_t g_abEmvUnpredictable[EMV_UN_SIZE] = {};
EmvPayment g_emvPayment = EmvPayment::None;

namespace {

constexpr int kHoursMax = 23;
constexpr int kMinutesMax = 59;

bool typeKnown(int16_t type) {
    return type == EMV_TXN_GOODS || type == EMV_TXN_CASH || type == EMV_TXN_CASHBACK ||
           type == EMV_TXN_REFUND;
}

// Two decimal digits at `p` no greater than `max`.
bool twoDigits(const char *p, int max) {
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return false;
    return (p[0] - '0') * 10 + (p[1] - '0') <= max;
}

// "hhmmss" and nothing more.
bool timeValid(const char *time) {
    for (int i = 0; i < EMV_TIME_CHARS; ++i) {
        if (time[i] == '\0') return false;
    }
    if (time[EMV_TIME_CHARS] != '\0') return false;
    return twoDigits(time, kHoursMax) && twoDigits(time + 2, kMinutesMax) &&
           twoDigits(time + 4, kMinutesMax);
}

}  // namespace

int16_t iEmvAnnounce(int16_t type, uint32_t amount, uint32_t amountOther, int16_t currency,
                     int16_t exponent, const char *time) {
    if (!typeKnown(type) || amountOther > amount) return PP_E_INVALID_ARG;
    if (currency < EMV_CURRENCY_MIN || currency > EMV_CURRENCY_MAX) return PP_E_INVALID_ARG;
    if (exponent < 0 || exponent > EMV_EXPONENT_MAX) return PP_E_INVALID_ARG;
    if (time != nullptr && !timeValid(time)) return PP_E_INVALID_ARG;

    EmvPending p = {};
    p.set = true;
    p.type = static_cast<uint8_t>(type);
    p.amount = amount;
    p.amountOther = amountOther;
    p.currency = static_cast<uint16_t>(currency);
    p.exponent = static_cast<uint8_t>(exponent);
    p.timeGiven = time != nullptr;
    if (p.timeGiven) std::memcpy(p.time, time, EMV_TIME_CHARS + 1);
    g_emvPending = p;
    return PP_OK;
}

void vEmvAnnounceClear() {
    g_emvPending = EmvPending{};
}

int16_t iEmvDrawUnpredictableNumber() {
    if (plat::randomBytes(g_abEmvUnpredictable, EMV_UN_SIZE) != plat::PLAT_OK) {
        std::memset(g_abEmvUnpredictable, 0, EMV_UN_SIZE);
        return PP_E_NO_RANDOM;
    }
    return PP_OK;
}

void vEmvPaymentForget() {
    g_emvPayment = EmvPayment::None;
}
