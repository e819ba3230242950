// Small pure routines shared by every layer: number, decimal, hexadecimal
// and BCD conversions, the one-level BER-TLV lookup, dates in card picture
// formats and the magnetic-stripe track parsers.
//
// None keeps state, allocates, traces or writes outside the buffers given.
// Where a count may be negative, a negative count means "up to the
// terminating zero".
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t ulDecToNum(const char *text, int count);
int iDecToNum(const char *text, int count, uint32_t *out);
void vNumToDigits(uint32_t number, unsigned radix, int width, char *out);
int iBcdToText(char *out, const uint8_t *bytes, int digits, unsigned flags);
uint32_t ulHexToNum(const char *text, int count);
int iHexToWord(const char *text, int count, uint16_t *out);
void vHexToBytes(uint8_t *out, const char *text, int byteCount);
void vBytesToHex(char *out, const uint8_t *bytes, int count);
// byteCount 1..BCD_NUM_BYTES_MAX; any other count writes nothing.
constexpr int BCD_NUM_BYTES_MAX = 6;
void vNumToBcd(uint8_t *out, uint32_t number, int byteCount);
uint32_t ulBcdToNum(const uint8_t *bytes, int count);
uint8_t bBcdByteToNum(uint8_t b);
// Always 1 (0 only when out is null).
int iTextToBcd(uint8_t *out, const char *text, int byteCount, int charCount, uint8_t filler);
int iIsPrintable(const char *text, int count);
int iBitsIntersect(const uint8_t *a, const uint8_t *b, int count);

// Flags of iBcdToText.
constexpr unsigned BCD_SPACE_ABOVE_9 = 0x01;
constexpr unsigned BCD_SKIP_F = 0x02;
constexpr unsigned BCD_NO_TERMINATOR = 0x04;
constexpr unsigned BCD_START_LOW = 0x08;

// One level of BER-TLV: 1 found (outLen, outValue set); 0 with *outLen 0
// (absent) or -1 (malformed). Never reads past `dataLen`. Lengths are one
// byte below 0x80 or 0x8n and n bytes; a length byte above 0x8F, a length
// past the data, or a found value longer than INT16_MAX is malformed.
// outValue is left as it was unless the tag is found.
int iTlvFind(uint16_t tag, int occurrence, int dataLen, const uint8_t *data, int16_t *outLen,
             const uint8_t **outValue);

// Picture letters Y M D h m s (any other letter eats one digit); a
// character of the picture that is not a letter skips one text character.
constexpr uint32_t DATE_INVALID = 0xFFFFFFFFu;
uint32_t ulDateTextToTime(const char *text, const char *picture, int roundUp);
uint32_t ulDateFieldsToTime(unsigned yearsSince1970, unsigned month, unsigned day, unsigned hour,
                            unsigned minute, unsigned second);
int iDateAfter(const char *text1, const char *picture1, const char *text2, const char *picture2,
               int16_t graceDays);

// Overwrites a buffer with zeros in a way the compiler keeps (for buffers
// that held a typed secret or a VERIFY command).
void vSecureWipe(void *p, size_t n);

constexpr int TRACK1_KEEP_MAX = 99;
constexpr int TRACK_EXPIRY_DIGITS = 4;  // YYMM
constexpr int TRACK_SERVICE_CODE_DIGITS = 3;
// Sizes of the expiry and service-code outputs (digits and terminator).
constexpr int TRACK_EXPIRY_SIZE = TRACK_EXPIRY_DIGITS + 1;
constexpr int TRACK_SERVICE_CODE_SIZE = TRACK_SERVICE_CODE_DIGITS + 1;
void vStripTrack1Sentinels(char *text);
int iParseTrack1(const char *track, char *pan, int panSize, char *name, int nameSize, char *expiry,
                 char *serviceCode);
int iParseTrack2(const char *track, char *pan, int panSize, char *serviceCode);
