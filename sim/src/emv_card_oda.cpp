#include "emv_card_oda.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "answer_bytes.h"

namespace pinpad_sim {

namespace {

constexpr size_t kHashBytes = 20;
constexpr size_t kFixedBytes = 25;  // header, format, hash id, length, hash, trailer

Bytes sha1(const Bytes &data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr);
    return Bytes(md, md + len);
}

Bytes tlv(uint16_t tag, const Bytes &value) {
    Bytes out;
    if (tag > 0xFF) out.push_back(static_cast<uint8_t>(tag >> 8));
    out.push_back(static_cast<uint8_t>(tag));
    if (value.size() >= 0x80) out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(value.size()));
    append(out, value);
    return out;
}

// block ^ d mod n, as long as n.
Bytes rsa_private(const IccKeySpec &key, const Bytes &block) {
    using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
    Bn x(BN_bin2bn(block.data(), static_cast<int>(block.size()), nullptr), &BN_free);
    Bn n(BN_bin2bn(key.modulus.data(), static_cast<int>(key.modulus.size()), nullptr), &BN_free);
    Bn d(BN_bin2bn(key.private_exponent.data(), static_cast<int>(key.private_exponent.size()),
                   nullptr),
         &BN_free);
    Bn r(BN_new(), &BN_free);
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), &BN_CTX_free);
    if (!x || !n || !d || !r || !ctx ||
        BN_mod_exp(r.get(), x.get(), d.get(), n.get(), ctx.get()) != 1) {
        throw std::runtime_error("icc_key: signing failed");
    }
    Bytes out(key.modulus.size());
    BN_bn2binpad(r.get(), out.data(), static_cast<int>(out.size()));
    return out;
}

// The signed dynamic application data over `dynamic` (the ICC dynamic
// data) and `extra` (what the terminal hashes after the signed part).
Bytes sign_dynamic(const IccKeySpec &key, const Bytes &dynamic, const Bytes &extra) {
    const size_t n = key.modulus.size();
    if (dynamic.size() + kFixedBytes > n) throw std::runtime_error("icc_key: key too short");
    Bytes r = {0x6A, static_cast<uint8_t>(key.flaw == "format" ? 0x06 : 0x05), 0x01,
               static_cast<uint8_t>(dynamic.size())};
    append(r, dynamic);
    r.resize(n - kHashBytes - 1, 0xBB);
    Bytes hashed(r.begin() + 1, r.end());
    append(hashed, extra);
    Bytes hash = sha1(hashed);
    if (key.flaw == "hash") hash.back() ^= 0x01;
    append(r, hash);
    r.push_back(0xBC);
    return rsa_private(key, r);
}

// The ICC dynamic number with its length byte, as the flaw has it.
Bytes number_field(const IccKeySpec &key, const Bytes &number) {
    Bytes out;
    if (key.flaw == "number_length") {
        out.push_back(1);  // below the shortest number
        out.push_back(number.empty() ? 0 : number[0]);
        return out;
    }
    out.push_back(static_cast<uint8_t>(number.size()));
    append(out, number);
    return out;
}

}  // namespace

std::optional<IccKeySpec> parse_icc_key(const nlohmann::ordered_json &app,
                                        const std::string &where) {
    if (!app.contains("icc_key")) return std::nullopt;
    const auto &k = app["icc_key"];
    const std::string w = where + ".icc_key";
    auto hex = [&](const char *name) -> Bytes {
        if (!k.contains(name)) return {};
        if (!k[name].is_string()) throw std::runtime_error(w + "." + name + ": hexadecimal text");
        return from_hex(k[name].get<std::string>());
    };
    IccKeySpec s;
    s.modulus = hex("modulus");
    s.private_exponent = hex("private_exponent");
    s.dynamic_number = hex("dynamic_number");
    if (s.modulus.size() < 64 || s.private_exponent.empty()) {
        throw std::runtime_error(w +
                                 ": needs \"modulus\" (64 bytes or more) and \"private_exponent\"");
    }
    s.un_offset = k.value("un_offset", 25);
    s.un_offset2 = k.value("un_offset2", 7);
    s.flaw = k.value("flaw", "");
    if (s.flaw != "" && s.flaw != "format" && s.flaw != "hash" && s.flaw != "number_length" &&
        s.flaw != "cid" && s.flaw != "second_hash") {
        throw std::runtime_error(w + ".flaw: format, hash, number_length, cid or second_hash");
    }
    return s;
}

Bytes dda_answer(const IccKeySpec &key, const Bytes &number, const Bytes &ddol_data) {
    return tlv(0x80, sign_dynamic(key, number_field(key, number), ddol_data));
}

Bytes cda_answer(const IccKeySpec &key, const Bytes &number, uint8_t cid, const Bytes &atc,
                 const Bytes &ac, const Bytes &iad, const Bytes &pdol_data, const Bytes &first_data,
                 const Bytes &cdol_data, bool second) {
    Bytes objects = tlv(0x9F27, Bytes{cid});
    append(objects, tlv(0x9F36, atc));
    append(objects, tlv(0x9F10, iad));
    Bytes hashed = pdol_data;
    append(hashed, first_data);
    append(hashed, cdol_data);
    append(hashed, objects);

    Bytes dynamic = number_field(key, number);
    dynamic.push_back(key.flaw == "cid" ? static_cast<uint8_t>(cid ^ 0x40) : cid);
    append(dynamic, ac);
    Bytes hash = sha1(hashed);
    if (second && key.flaw == "second_hash") hash.back() ^= 0x01;
    append(dynamic, hash);

    Bytes un;
    const int offset = second ? key.un_offset2 : key.un_offset;
    const size_t at = offset >= 0 ? static_cast<size_t>(offset) : 0;
    if (at + 4 <= cdol_data.size()) un.assign(cdol_data.begin() + at, cdol_data.begin() + at + 4);
    Bytes body = objects;
    append(body, tlv(0x9F4B, sign_dynamic(key, dynamic, un)));
    return tlv(0x77, body);
}

}  // namespace pinpad_sim
