// The PIN-pad's frame codes as the tests name them: the requests the library
// sends and the answers the PIN-pad gives. Written here apart from the
// library's and the simulator's own tables, so that a wrong code on either
// side shows in a test.
#pragma once

#include <cstdint>

namespace pinpadcode {

// Requests.
constexpr uint16_t kOpenFirst = 0x0001;  // the opening pair
constexpr uint16_t kOpenSecond = 0x0009;
constexpr uint16_t kCloseFirst = 0x000B;  // the closing pair
constexpr uint16_t kCloseSecond = 0x0002;
constexpr uint16_t kIdentify = 0x0005;
constexpr uint16_t kStopInput = 0x000D;
constexpr uint16_t kPrompt = 0x0022;
constexpr uint16_t kDisplay = 0x0023;
constexpr uint16_t kMenu = 0x0024;
constexpr uint16_t kStringEntry = 0x0031;
constexpr uint16_t kKeyPoll = 0x0042;
constexpr uint16_t kPinKey = 0x0051;
constexpr uint16_t kPinEntry = 0x0052;
constexpr uint16_t kStripePoll = 0x0062;
constexpr uint16_t kPowerOn = 0x1001;
constexpr uint16_t kPowerOff = 0x1003;
constexpr uint16_t kPresence = 0x1005;
constexpr uint16_t kExchange = 0x1107;

// Answers.
constexpr uint16_t kIdentification = 0x0006;
constexpr uint16_t kMenuAnswer = 0x0025;
constexpr uint16_t kStringAnswer = 0x0033;
constexpr uint16_t kKeysAnswer = 0x0045;
constexpr uint16_t kPinBlockAnswer = 0x0054;
constexpr uint16_t kStripeAnswer = 0x0065;
constexpr uint16_t kAtrAnswer = 0x1002;
constexpr uint16_t kPresenceAnswer = 0x1006;
constexpr uint16_t kExchangeAnswer = 0x1104;

}  // namespace pinpadcode
