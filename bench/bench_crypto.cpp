// RSA recovery with a 1984-bit modulus and SHA-1 throughput, each beside
// OpenSSL's in the same run.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <vector>

#include "crypto/rsa.h"
#include "crypto/sha1.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Numbers are big-endian byte strings, the form BN_bin2bn reads, so one set of operands serves
// both iRsaRecover and OpenSSL. The first byte is the most significant.
struct Operands {
    Bytes modulus;
    Bytes input;
    Bytes exponent;
};

// A 1984-bit odd modulus, an input below it, and the exponent asked for:
// 0 gives 3, 1 gives 65537, 2 a random exponent as long as the modulus.
Operands MakeOperands(int64_t which) {
    // The fixed seed gives the same bytes on every call, so a recovery benchmark and its OpenSSL
    // counterpart work on identical numbers though each builds its own. Modulus and input are
    // drawn before the exponent and so are the same for all three choices.
    std::mt19937 rng(1984);
    Operands o;
    o.modulus.resize(RSA_MAX_BYTES);
    for (auto &b : o.modulus) b = static_cast<uint8_t>(rng());
    // The top bit keeps the modulus at its full bit length. It is otherwise a random odd number,
    // not a product of chosen primes: raising to a power modulo n needs no factors.
    o.modulus.front() |= 0x80;
    o.modulus.back() |= 0x01;
    o.input.resize(RSA_MAX_BYTES);
    for (auto &b : o.input) b = static_cast<uint8_t>(rng());
    // With its top bit clear and the modulus's set, the input is smaller whatever the other bytes
    // are: at most 7F FF... against at least 80 00...
    o.input.front() &= 0x7F;
    if (which == 0) {
        o.exponent = {0x03};
    } else if (which == 1) {
        o.exponent = {0x01, 0x00, 0x01};
    } else {
        o.exponent.resize(RSA_MAX_BYTES);
        for (auto &b : o.exponent) b = static_cast<uint8_t>(rng());
        o.exponent.front() |= 0x80;
    }
    return o;
}

const char *ExponentLabel(int64_t which) {
    // Any value but 0 and 1 takes the last label, as it takes the last branch in MakeOperands. The
    // 248 is written out and has to follow RSA_MAX_BYTES.
    return which == 0 ? "e=3" : which == 1 ? "e=65537" : "e=248 bytes";
}

void BM_RsaRecover(benchmark::State &state) {
    const Operands o = MakeOperands(state.range(0));
    Bytes out(RSA_MAX_BYTES);
    for (auto _ : state) {
        const int32_t status =
            iRsaRecover(o.input.data(), o.modulus.data(), RSA_MAX_BYTES, o.exponent.data(),
                        static_cast<int32_t>(o.exponent.size()), out.data());
        // Marks the result as used, so that the compiler cannot drop the work being timed.
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(ExponentLabel(state.range(0)));
}

void BM_OpenSslModExp(benchmark::State &state) {
    const Operands o = MakeOperands(state.range(0));
    BN_CTX *ctx = BN_CTX_new();
    // Given nullptr, BN_bin2bn allocates the number, which is freed after the loop. Modulus and
    // exponent are converted here once, outside the timing; only the input is converted again in
    // each pass, into the existing x.
    BIGNUM *n = BN_bin2bn(o.modulus.data(), static_cast<int>(o.modulus.size()), nullptr);
    BIGNUM *x = BN_bin2bn(o.input.data(), static_cast<int>(o.input.size()), nullptr);
    BIGNUM *e = BN_bin2bn(o.exponent.data(), static_cast<int>(o.exponent.size()), nullptr);
    BIGNUM *r = BN_new();
    Bytes out(RSA_MAX_BYTES);
    for (auto _ : state) {
        // Input and output as byte strings too, as the recovery does.
        BN_bin2bn(o.input.data(), static_cast<int>(o.input.size()), x);
        BN_mod_exp(r, x, e, n, ctx);
        // Pads with leading zeros to the length of out, so a small result still fills the whole
        // buffer.
        BN_bn2binpad(r, out.data(), static_cast<int>(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(ExponentLabel(state.range(0)));
    BN_free(r);
    BN_free(e);
    BN_free(x);
    BN_free(n);
    BN_CTX_free(ctx);
}

// The three recoveries of DDA and CDA with the largest CA and issuer keys:
// 0 the issuer certificate (1984-bit CA key, exponent 65537), 1 the ICC
// certificate (1984-bit issuer key, exponent 3), 2 a dynamic signature
// (1024-bit ICC key, exponent 65537).
Operands OdaOperands(int64_t which) {
    const size_t bytes = which == 2 ? 128 : RSA_MAX_BYTES;
    // Case 1 takes exponent 3 (choice 0); cases 0 and 2 take 65537 (choice 1).
    Operands o = MakeOperands(which == 1 ? 0 : 1);
    o.modulus.resize(bytes);
    // For case 2 the resize keeps the first 128 of the bytes, so the top bits set by MakeOperands
    // survive and the input stays below the modulus. The last byte is now one from the middle, so
    // the modulus has to be made odd again.
    o.modulus.back() |= 0x01;
    o.input.resize(bytes);
    return o;
}

const char *OdaLabel(int64_t which) {
    return which == 0   ? "issuer certificate, CA 1984 bits, e=65537"
           : which == 1 ? "ICC certificate, issuer 1984 bits, e=3"
                        : "signature, ICC 1024 bits, e=65537";
}

void BM_OdaRecover(benchmark::State &state) {
    const Operands o = OdaOperands(state.range(0));
    const auto n = static_cast<int32_t>(o.modulus.size());
    // Sized by the modulus, since case 2 yields 128 bytes and not RSA_MAX_BYTES.
    Bytes out(o.modulus.size());
    for (auto _ : state) {
        const int32_t status = iRsaRecover(o.input.data(), o.modulus.data(), n, o.exponent.data(),
                                           static_cast<int32_t>(o.exponent.size()), out.data());
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(OdaLabel(state.range(0)));
}

void BM_OpenSslOdaModExp(benchmark::State &state) {
    const Operands o = OdaOperands(state.range(0));
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *n = BN_bin2bn(o.modulus.data(), static_cast<int>(o.modulus.size()), nullptr);
    BIGNUM *x = BN_bin2bn(o.input.data(), static_cast<int>(o.input.size()), nullptr);
    BIGNUM *e = BN_bin2bn(o.exponent.data(), static_cast<int>(o.exponent.size()), nullptr);
    BIGNUM *r = BN_new();
    Bytes out(o.modulus.size());
    for (auto _ : state) {
        BN_bin2bn(o.input.data(), static_cast<int>(o.input.size()), x);
        BN_mod_exp(r, x, e, n, ctx);
        BN_bn2binpad(r, out.data(), static_cast<int>(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(OdaLabel(state.range(0)));
    BN_free(r);
    BN_free(e);
    BN_free(x);
    BN_free(n);
    BN_CTX_free(ctx);
}

Bytes Message(int64_t length) {
    // A fixed seed again, so both SHA-1 benchmarks hash the same message for a given length.
    std::mt19937 rng(180);
    Bytes m(static_cast<size_t>(length));
    for (auto &b : m) b = static_cast<uint8_t>(rng());
    return m;
}

void BM_Sha1(benchmark::State &state) {
    const Bytes m = Message(state.range(0));
    uint8_t digest[SHA1_DIGEST_SIZE];
    for (auto _ : state) {
        // A fresh context in each pass makes every iteration a complete hash, with setup and final
        // padding timed too.
        Sha1Context context;
        vSha1Init(&context);
        vSha1Update(&context, m.data(), static_cast<int32_t>(m.size()));
        vSha1Final(digest, &context);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OpenSslSha1(benchmark::State &state) {
    const Bytes m = Message(state.range(0));
    // Fetched once before the loop, which keeps the algorithm lookup out of the timing; released
    // after it.
    EVP_MD *md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    uint8_t digest[SHA1_DIGEST_SIZE];
    unsigned int size = 0;
    for (auto _ : state) {
        EVP_Digest(m.data(), m.size(), digest, &size, md, nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    EVP_MD_free(md);
}

}  // namespace

// DenseRange includes both ends: cases 0, 1 and 2.
BENCHMARK(BM_RsaRecover)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSslModExp)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OdaRecover)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSslOdaModExp)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
// 500 bytes: the most static data an authentication hashes.
BENCHMARK(BM_Sha1)->Arg(64)->Arg(500)->Arg(64 << 10);
// The lengths have to match those of BM_Sha1 for the rows to compare; the last is 65536 bytes.
BENCHMARK(BM_OpenSslSha1)->Arg(64)->Arg(500)->Arg(64 << 10);
