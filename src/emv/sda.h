// Static data authentication (SDA): the issuer public key certificate is
// opened with a certification authority key from the configuration, the
// signed static application data with the issuer key found in it, and the
// hash inside each is compared with a SHA-1 computed here.
//
// The verdict goes only into the TVR (tag 95) and TSI (tag 9B) of the
// transaction data store; terminal action analysis acts on those bits
// later. A failed authentication is not an error: only three kinds of
// malformed card data make the step return one.
#pragma once

#include <cstdint>

// TVR byte 1 and TSI byte 1 bits of this step.
constexpr uint8_t SDA_TVR1_NOT_PERFORMED = 0x80;     // offline data authentication not performed
constexpr uint8_t SDA_TVR1_FAILED = 0x40;            // SDA failed
constexpr uint8_t SDA_TVR1_ICC_DATA_MISSING = 0x20;  // ICC data missing
constexpr uint8_t SDA_TSI1_PERFORMED = 0x80;         // offline data authentication performed
constexpr uint8_t SDA_AIP1_SUPPORTED = 0x40;         // AIP byte 1: SDA supported

constexpr int SDA_RID_SIZE = 5;             // first bytes of the AID: the CA key's RID
constexpr int SDA_ISSUER_EXPONENT_MAX = 3;  // tag 9F32
constexpr int SDA_CERT_FIXED_BYTES = 36;    // certificate bytes that are not issuer key
constexpr int SDA_HASH_TRAILER_BYTES = 21;  // hash result and trailer at the end of a block
constexpr int SDA_SIGNED_DATA_MIN = 26;     // header, format, hash id, DAC, hash, trailer

// Recovered-data framing.
constexpr uint8_t SDA_HEADER = 0x6A;
constexpr uint8_t SDA_TRAILER = 0xBC;
constexpr uint8_t SDA_FORMAT_ISSUER_CERT = 0x02;
constexpr uint8_t SDA_FORMAT_SIGNED_DATA = 0x03;
constexpr uint8_t SDA_HASH_SHA1 = 0x01;
constexpr uint8_t SDA_KEY_ALGORITHM_RSA = 0x01;

// Runs SDA for the application `aid` (its first five bytes choose the CA
// key) with the data read into the store and the static data to be
// authenticated. `date` is the transaction date "YYYYMMDD", or null to skip
// the certificate's expiry test. Returns 0, or PP_E_DATA_OBJECT when tag 8F
// is not one byte, tag 9F32 is not one to three bytes, or the PAN (5A) is
// missing after a good certificate hash.
int16_t iEmvOfflineSda(const uint8_t *aid, uint8_t aidLen, const char *date);
