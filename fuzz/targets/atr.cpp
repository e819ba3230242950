// The answer-to-reset parser on hostile bytes.
#include <cstdint>
#include <cstring>

#include "checks.h"
#include "device/device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The answer in a buffer of its own size: any read past it is caught.
    fuzzcheck::Guarded atr(size);
    if (size > 0) std::memcpy(atr.data(), data, size);
    fuzzcheck::Guarded historical(HISTORICAL_MAX);
    int16_t count = -1;
    uint8_t protocol = 0xEE;
    const int16_t r =
        iParseAtr(atr.data(), static_cast<int>(size), historical.data(), &count, &protocol);
    fuzzcheck::require(r == PP_OK || r == PP_E_ATR, "ATR result", r);
    historical.check("historical bytes");
    if (r == PP_OK) {
        fuzzcheck::require(count >= 0 && count <= 15, "historical count", count);
        fuzzcheck::require(protocol <= 15, "protocol", protocol);
    } else {
        fuzzcheck::require(count == 0 && protocol == 0, "outputs on a bad answer");
    }
    return 0;
}
