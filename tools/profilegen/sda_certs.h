// Keys, certificates and signatures of static data authentication, made
// with OpenSSL's libcrypto: a certification authority key pair, the issuer
// public key certificate (tag 90, with its remainder for tag 92) and the
// signed static application data (tag 93), in the recovered-data formats
// the terminal checks, and the CA key section of PADRIX.INI.
//
// Every field of the recovered data can be set, so a certificate can be
// made wrong in exactly one way. Header only, for the profile generator and
// the tests alike. Failures throw std::runtime_error.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace profilegen {

using Bytes = std::vector<uint8_t>;

inline constexpr int kCertFixedBytes = 36;    // certificate bytes that are not issuer key
inline constexpr int kHashBytes = 20;         // SHA-1
inline constexpr int kSignedFixedBytes = 26;  // signed data bytes that are not pad pattern
inline constexpr uint8_t kFiller = 0xBB;      // filler after a short key and pad pattern
inline constexpr int kIniHexPerKey = 64;      // hex characters of one "Mod%02d" key

// ------------------------------------------------------------- helpers

inline std::string toHex(std::span<const uint8_t> bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 0x0F];
    }
    return s;
}

// Hexadecimal text to bytes; blanks are skipped. Throws on anything else
// or an odd count of digits.
inline Bytes fromHex(std::string_view text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else {
            throw std::runtime_error("not hexadecimal: " + std::string(text));
        }
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) throw std::runtime_error("odd number of hex digits: " + std::string(text));
    return out;
}

inline Bytes sha1(std::initializer_list<std::span<const uint8_t>> parts) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    Bytes digest(kHashBytes);
    unsigned int len = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1) {
        throw std::runtime_error("SHA-1 init failed");
    }
    for (auto part : parts) {
        if (!part.empty() && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) {
            throw std::runtime_error("SHA-1 update failed");
        }
    }
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1 || len != kHashBytes) {
        throw std::runtime_error("SHA-1 final failed");
    }
    return digest;
}

// ----------------------------------------------------------- RSA keys

struct RsaKeyPair {
    Bytes modulus;          // big-endian, exactly bits / 8 bytes
    Bytes exponent;         // public exponent, shortest big-endian form (03, 01 00 01)
    Bytes privateExponent;  // d, big-endian

    size_t size() const { return modulus.size(); }
};

namespace detail {

struct BnFree {
    void operator()(BIGNUM *bn) const { BN_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

inline Bytes bnBytes(const BIGNUM *bn, size_t length = 0) {
    const size_t n = length ? length : static_cast<size_t>(BN_num_bytes(bn));
    Bytes out(n);
    if (BN_bn2binpad(bn, out.data(), static_cast<int>(n)) < 0) {
        throw std::runtime_error("number does not fit its field");
    }
    return out;
}

inline Bn bnFrom(std::span<const uint8_t> bytes) {
    Bn bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    if (!bn) throw std::runtime_error("BN_bin2bn failed");
    return bn;
}

inline Bn pkeyParam(const EVP_PKEY *pkey, const char *name) {
    BIGNUM *bn = nullptr;
    if (EVP_PKEY_get_bn_param(pkey, name, &bn) != 1) {
        throw std::runtime_error(std::string("no RSA parameter ") + name);
    }
    return Bn(bn);
}

}  // namespace detail

// A fresh RSA key of `bits` bits (a multiple of 8) with public exponent
// `exponent` (3 or 65537 in EMV).
inline RsaKeyPair generateRsaKey(int bits, unsigned long exponent) {
    if (bits % 8 != 0) throw std::runtime_error("key bits must be a multiple of 8");
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), &EVP_PKEY_CTX_free);
    detail::Bn e(BN_new());
    if (!ctx || !e || BN_set_word(e.get(), exponent) != 1 || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) != 1) {
        throw std::runtime_error("RSA key generation set-up failed");
    }
    EVP_PKEY *raw = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &raw) != 1) throw std::runtime_error("RSA keygen failed");
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(raw, &EVP_PKEY_free);

    RsaKeyPair key;
    key.modulus = detail::bnBytes(detail::pkeyParam(pkey.get(), OSSL_PKEY_PARAM_RSA_N).get(),
                                  static_cast<size_t>(bits / 8));
    key.exponent = detail::bnBytes(detail::pkeyParam(pkey.get(), OSSL_PKEY_PARAM_RSA_E).get());
    key.privateExponent =
        detail::bnBytes(detail::pkeyParam(pkey.get(), OSSL_PKEY_PARAM_RSA_D).get());
    return key;
}

// block ^ exponent mod modulus, modulus-length bytes (raw RSA, no padding).
inline Bytes rsaRaw(std::span<const uint8_t> block, std::span<const uint8_t> modulus,
                    std::span<const uint8_t> exponent) {
    if (block.size() != modulus.size()) throw std::runtime_error("block length differs from key");
    detail::Bn x = detail::bnFrom(block), n = detail::bnFrom(modulus), e = detail::bnFrom(exponent),
               r(BN_new());
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> bnCtx(BN_CTX_new(), &BN_CTX_free);
    if (!r || !bnCtx) throw std::runtime_error("out of memory");
    if (BN_cmp(x.get(), n.get()) >= 0) throw std::runtime_error("block not below the modulus");
    if (BN_mod_exp(r.get(), x.get(), e.get(), n.get(), bnCtx.get()) != 1) {
        throw std::runtime_error("BN_mod_exp failed");
    }
    return detail::bnBytes(r.get(), modulus.size());
}

// The signature of a recovered-data block with the private key.
inline Bytes rsaSign(const RsaKeyPair &key, std::span<const uint8_t> block) {
    return rsaRaw(block, key.modulus, key.privateExponent);
}

// What the terminal recovers from a signature with the public key.
inline Bytes rsaRecover(const RsaKeyPair &key, std::span<const uint8_t> signature) {
    return rsaRaw(signature, key.modulus, key.exponent);
}

// ------------------------------------------- issuer public key certificate

// The fields of the recovered certificate. The defaults make a good one
// for the issuer key given to makeIssuerCertificate.
struct IssuerCertFields {
    uint8_t header = 0x6A;
    uint8_t format = 0x02;
    uint8_t issuerId[4] = {0x12, 0x34, 0x56, 0xFF};  // leftmost PAN digits, F-padded
    uint8_t expiry[2] = {0x12, 0x49};                // MMYY, BCD
    uint8_t serial[3] = {0x00, 0x00, 0x01};
    uint8_t hashAlgorithm = 0x01;
    uint8_t keyAlgorithm = 0x01;
    int keyLength = -1;       // byte 14; -1: the issuer key's length
    int exponentLength = -1;  // byte 15; -1: the issuer exponent's length
    uint8_t trailer = 0xBC;
    bool badHash = false;  // flip a bit of the hash result after computing it
};

struct IssuerCert {
    Bytes certificate;  // tag 90: the signature, CA modulus length
    Bytes remainder;    // tag 92: the issuer key bytes beyond the certificate (may be empty)
    Bytes recovered;    // the block the CA key recovers from the certificate
};

// The certificate of `issuer` signed by `ca`. The hash covers recovered
// bytes 2 to N_CA - 21, the remainder and the issuer exponent, as the
// terminal computes it.
inline IssuerCert makeIssuerCertificate(const RsaKeyPair &ca,
                                        std::span<const uint8_t> issuerModulus,
                                        std::span<const uint8_t> issuerExponent,
                                        const IssuerCertFields &f) {
    const size_t nCa = ca.size();
    if (nCa < static_cast<size_t>(kCertFixedBytes)) throw std::runtime_error("CA key too short");
    const size_t room = nCa - kCertFixedBytes;
    const size_t nI = issuerModulus.size();

    IssuerCert out;
    Bytes &r = out.recovered;
    r.push_back(f.header);
    r.push_back(f.format);
    r.insert(r.end(), f.issuerId, f.issuerId + 4);
    r.insert(r.end(), f.expiry, f.expiry + 2);
    r.insert(r.end(), f.serial, f.serial + 3);
    r.push_back(f.hashAlgorithm);
    r.push_back(f.keyAlgorithm);
    r.push_back(static_cast<uint8_t>(f.keyLength >= 0 ? f.keyLength : static_cast<int>(nI)));
    r.push_back(static_cast<uint8_t>(
        f.exponentLength >= 0 ? f.exponentLength : static_cast<int>(issuerExponent.size())));
    if (nI > room) {
        r.insert(r.end(), issuerModulus.begin(), issuerModulus.begin() + static_cast<long>(room));
        out.remainder.assign(issuerModulus.begin() + static_cast<long>(room), issuerModulus.end());
    } else {
        r.insert(r.end(), issuerModulus.begin(), issuerModulus.end());
        r.insert(r.end(), room - nI, kFiller);
    }
    Bytes hash = sha1({std::span<const uint8_t>(r).subspan(1), out.remainder, issuerExponent});
    if (f.badHash) hash[kHashBytes - 1] ^= 0x01;
    r.insert(r.end(), hash.begin(), hash.end());
    r.push_back(f.trailer);
    out.certificate = rsaSign(ca, r);
    return out;
}

// ----------------------------------------- signed static application data

struct SignedDataFields {
    uint8_t header = 0x6A;
    uint8_t format = 0x03;
    uint8_t hashAlgorithm = 0x01;
    uint8_t dataAuthCode[2] = {0xDA, 0xC1};
    uint8_t trailer = 0xBC;
    bool badHash = false;
};

struct SignedData {
    Bytes signature;  // tag 93: issuer modulus length
    Bytes recovered;
};

// The signature over the static data to be authenticated (the records the
// AFL marks, as the terminal collects them) followed by the values of the
// SDA tag list's data objects, `tagListValues`, in list order.
inline SignedData makeSignedStaticData(const RsaKeyPair &issuer,
                                       std::span<const uint8_t> staticData,
                                       std::span<const uint8_t> tagListValues,
                                       const SignedDataFields &f) {
    const size_t nI = issuer.size();
    if (nI < static_cast<size_t>(kSignedFixedBytes))
        throw std::runtime_error("issuer key too short");
    SignedData out;
    Bytes &r = out.recovered;
    r.push_back(f.header);
    r.push_back(f.format);
    r.push_back(f.hashAlgorithm);
    r.insert(r.end(), f.dataAuthCode, f.dataAuthCode + 2);
    r.insert(r.end(), nI - kSignedFixedBytes, kFiller);
    Bytes hash = sha1({std::span<const uint8_t>(r).subspan(1), staticData, tagListValues});
    if (f.badHash) hash[kHashBytes - 1] ^= 0x01;
    r.insert(r.end(), hash.begin(), hash.end());
    r.push_back(f.trailer);
    out.signature = rsaSign(issuer, r);
    return out;
}

// ---------------------------------------------- ICC public key certificate

inline constexpr int kIccCertFixedBytes = 42;  // ICC certificate bytes that are not ICC key

// The fields of the recovered ICC certificate. The defaults make a good one
// for the PAN given to makeIccCertificate.
struct IccCertFields {
    uint8_t header = 0x6A;
    uint8_t format = 0x04;
    uint8_t expiry[2] = {0x12, 0x49};  // MMYY, BCD
    uint8_t serial[3] = {0x00, 0x00, 0x02};
    uint8_t hashAlgorithm = 0x01;
    uint8_t keyAlgorithm = 0x01;
    uint8_t trailer = 0xBC;
    bool badHash = false;
    bool otherPan = false;  // certify a PAN one digit off
};

struct IccCert {
    Bytes certificate;  // tag 9F46: the signature, issuer modulus length
    Bytes remainder;    // tag 9F48 (may be empty)
    Bytes recovered;
};

// The certificate of `icc` for `pan` signed by `issuer`. Its hash covers
// recovered bytes 2 to N_I - 21, the remainder, the ICC exponent, the
// static data to be authenticated and the SDA tag list's values.
inline IccCert makeIccCertificate(const RsaKeyPair &issuer, const RsaKeyPair &icc,
                                  std::span<const uint8_t> pan, std::span<const uint8_t> staticData,
                                  std::span<const uint8_t> tagListValues, const IccCertFields &f) {
    const size_t nI = issuer.size();
    if (nI < static_cast<size_t>(kIccCertFixedBytes)) throw std::runtime_error("issuer key short");
    const size_t room = nI - kIccCertFixedBytes;
    IccCert out;
    Bytes &r = out.recovered;
    r.push_back(f.header);
    r.push_back(f.format);
    Bytes panField(pan.begin(), pan.end());
    if (f.otherPan) panField.back() ^= 0x01;
    panField.resize(10, 0xFF);
    r.insert(r.end(), panField.begin(), panField.end());
    r.insert(r.end(), f.expiry, f.expiry + 2);
    r.insert(r.end(), f.serial, f.serial + 3);
    r.push_back(f.hashAlgorithm);
    r.push_back(f.keyAlgorithm);
    r.push_back(static_cast<uint8_t>(icc.size()));
    r.push_back(static_cast<uint8_t>(icc.exponent.size()));
    if (icc.size() > room) {
        r.insert(r.end(), icc.modulus.begin(), icc.modulus.begin() + static_cast<long>(room));
        out.remainder.assign(icc.modulus.begin() + static_cast<long>(room), icc.modulus.end());
    } else {
        r.insert(r.end(), icc.modulus.begin(), icc.modulus.end());
        r.insert(r.end(), room - icc.size(), kFiller);
    }
    Bytes hash = sha1({std::span<const uint8_t>(r).subspan(1), out.remainder, icc.exponent,
                       staticData, tagListValues});
    if (f.badHash) hash[kHashBytes - 1] ^= 0x01;
    r.insert(r.end(), hash.begin(), hash.end());
    r.push_back(f.trailer);
    out.certificate = rsaSign(issuer, r);
    return out;
}

// ------------------------------------------------------- configuration

// The PADRIX.INI section of a CA public key: "[RRRRRRRRRRII]", Exp and the
// modulus in keys Mod00, Mod01, ... of 64 hex characters each.
inline std::string caKeyIniSection(std::span<const uint8_t> rid, uint8_t index,
                                   std::span<const uint8_t> modulus,
                                   std::span<const uint8_t> exponent) {
    if (rid.size() != 5) throw std::runtime_error("a RID is five bytes");
    const uint8_t idx[1] = {index};
    std::string s = "[" + toHex(rid) + toHex(idx) + "]\n";
    s += "Exp=" + toHex(exponent) + "\n";
    const std::string mod = toHex(modulus);
    for (size_t i = 0, n = 0; i < mod.size(); i += kIniHexPerKey, ++n) {
        char key[8];
        std::snprintf(key, sizeof key, "Mod%02zu", n);
        s += std::string(key) + "=" + mod.substr(i, kIniHexPerKey) + "\n";
    }
    return s;
}

inline std::string caKeyIniSection(std::span<const uint8_t> rid, uint8_t index,
                                   const RsaKeyPair &ca) {
    return caKeyIniSection(rid, index, ca.modulus, ca.exponent);
}

}  // namespace profilegen
