// Layout of the host records. On 32-bit Windows the sizes and offsets are
// fixed by the host programs that fill them; on other targets the leading
// version field still tags the layout.

#include <cstddef>

#include "padrix.h"

namespace {

// Compiling this code proves that the host records keep their byte layout; it produces no run-time
// code. Each check compares a size or field offset with a fixed number and stops the build on a
// mismatch. The pointer-dependent checks pass automatically where pointers are not four bytes
// wide. Aligned and packed forms of the card and PIN records are pinned separately, because the
// same field can sit at different offsets in each.
constexpr bool k32 = sizeof(void *) == 4;

// The size also catches a field added at the end, which no offset check would notice. The purse
// byte at 42 ends at 43, and one byte of tail padding brings the record to 44.
static_assert(!k32 || sizeof(PPCardRequest) == 44);
static_assert(!k32 || offsetof(PPCardRequest, iTimeout) == 2);
static_assert(!k32 || offsetof(PPCardRequest, pfnAbort) == 4);
static_assert(!k32 || offsetof(PPCardRequest, iAppType) == 8);
static_assert(!k32 || offsetof(PPCardRequest, pszDate) == 12);
static_assert(!k32 || offsetof(PPCardRequest, pszTrack1) == 16);
static_assert(!k32 || offsetof(PPCardRequest, pszTrack2) == 20);
static_assert(!k32 || offsetof(PPCardRequest, pszPan) == 24);
static_assert(!k32 || offsetof(PPCardRequest, pszName) == 28);
static_assert(!k32 || offsetof(PPCardRequest, pszTrack1Disc) == 32);
static_assert(!k32 || offsetof(PPCardRequest, iCardType) == 36);
static_assert(!k32 || offsetof(PPCardRequest, wVerifyFlags) == 38);
static_assert(!k32 || offsetof(PPCardRequest, wAppCode) == 40);
static_assert(!k32 || offsetof(PPCardRequest, bPurseByte) == 42);

// Without padding the purse byte at 40 is the last byte, giving 41. The date pointer moves from 12
// to 10, so code for one form cannot read the other through a cast.
static_assert(!k32 || sizeof(PPCardRequestPacked) == 41);
static_assert(!k32 || offsetof(PPCardRequestPacked, pszDate) == 10);
static_assert(!k32 || offsetof(PPCardRequestPacked, pszTrack1) == 14);
static_assert(!k32 || offsetof(PPCardRequestPacked, pszTrack1Disc) == 30);
static_assert(!k32 || offsetof(PPCardRequestPacked, iCardType) == 34);
static_assert(!k32 || offsetof(PPCardRequestPacked, wVerifyFlags) == 36);
static_assert(!k32 || offsetof(PPCardRequestPacked, wAppCode) == 38);
static_assert(!k32 || offsetof(PPCardRequestPacked, bPurseByte) == 40);

static_assert(!k32 || sizeof(PPPinRequest) == 32);
// The timeout precedes the prompt here, while the packed form has the prompt at 2 and the timeout
// at 6. Converting between the two therefore needs field-by-field copying, not just closing gaps.
static_assert(!k32 || offsetof(PPPinRequest, iTimeout) == 2);
static_assert(!k32 || offsetof(PPPinRequest, pszPrompt) == 4);
static_assert(!k32 || offsetof(PPPinRequest, pfnAbort) == 8);
static_assert(!k32 || offsetof(PPPinRequest, pszPan) == 12);
static_assert(!k32 || offsetof(PPPinRequest, pReserved) == 16);
static_assert(!k32 || offsetof(PPPinRequest, wKeyIndex) == 20);
static_assert(!k32 || offsetof(PPPinRequest, pbKeyData) == 24);
static_assert(!k32 || offsetof(PPPinRequest, pbPinBlock) == 28);

static_assert(!k32 || sizeof(PPPinRequestPacked) == 30);
static_assert(!k32 || offsetof(PPPinRequestPacked, pszPrompt) == 2);
static_assert(!k32 || offsetof(PPPinRequestPacked, iTimeout) == 6);
static_assert(!k32 || offsetof(PPPinRequestPacked, pfnAbort) == 8);
static_assert(!k32 || offsetof(PPPinRequestPacked, pszPan) == 12);
static_assert(!k32 || offsetof(PPPinRequestPacked, pReserved) == 16);
static_assert(!k32 || offsetof(PPPinRequestPacked, wKeyIndex) == 20);
// The forms agree from offset 8 to the key index at 20, then part: the packed pointer follows
// directly at 22, the aligned one waits until 24.
static_assert(!k32 || offsetof(PPPinRequestPacked, pbKeyData) == 22);
static_assert(!k32 || offsetof(PPPinRequestPacked, pbPinBlock) == 26);

static_assert(!k32 || sizeof(PPDebitRequest) == 32);
static_assert(!k32 || offsetof(PPDebitRequest, ulAmount) == 8);
static_assert(!k32 || offsetof(PPDebitRequest, wTerminal) == 12);
static_assert(!k32 || offsetof(PPDebitRequest, pszDate) == 16);
static_assert(!k32 || offsetof(PPDebitRequest, pbRecord) == 20);
static_assert(!k32 || offsetof(PPDebitRequest, wSignature) == 24);
static_assert(!k32 || offsetof(PPDebitRequest, wCompletion) == 26);

// The leading fields keep their places on every target.
static_assert(offsetof(PPCardRequest, wVersion) == 0 && offsetof(PPPinRequest, wVersion) == 0);
// This holds without the 32-bit guard because no pointer comes before the timeout, so pointer
// width cannot move it.
static_assert(offsetof(PPCardRequestPacked, iTimeout) == 2);

}  // namespace
