#include "pinpad_sim/fault.h"

#include <cstdio>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace pinpad_sim {

namespace {

struct KindName {
    Fault::Kind kind;
    const char *name;
};

constexpr KindName kKindNames[] = {
    {Fault::Kind::kDrop, "drop"},
    {Fault::Kind::kCorruptByte, "corrupt_byte"},
    {Fault::Kind::kCorruptCheck, "corrupt_check"},
    {Fault::Kind::kDelay, "delay"},
    {Fault::Kind::kNak, "nak"},
    {Fault::Kind::kNoise, "noise"},
    {Fault::Kind::kStatus, "status"},
    {Fault::Kind::kWrongCode, "wrong_code"},
    {Fault::Kind::kTooMuchData, "too_much_data"},
    {Fault::Kind::kAck, "ack"},
    {Fault::Kind::kCut, "cut"},
    {Fault::Kind::kFrame, "frame"},
    {Fault::Kind::kRaw, "raw"},
};

const char *name_of(Fault::Kind kind) {
    for (const auto &k : kKindNames) {
        if (k.kind == kind) return k.name;
    }
    return "?";
}

Fault make(Fault::Kind kind, int command, int count) {
    Fault f;
    f.kind = kind;
    f.command = command;
    f.count = count;
    return f;
}

// A code given as a number or as hex text ("0005", "0x9000").
int code_field(const nlohmann::json &j, const char *key, int fallback) {
    if (!j.contains(key)) return fallback;
    const auto &v = j[key];
    if (v.is_number_integer()) return v.get<int>();
    if (!v.is_string()) throw std::runtime_error(std::string("\"") + key + "\" must be a code");
    std::string s = v.get<std::string>();
    if (s == "any" || s == "*") return -1;
    if (s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0) s = s.substr(2);
    Bytes b = from_hex(s);
    if (b.empty() || b.size() > 2)
        throw std::runtime_error(std::string("bad code in \"") + key + "\"");
    return b.size() == 1 ? b[0] : (b[0] << 8 | b[1]);
}

}  // namespace

Fault Fault::drop(int command, int count) {
    return make(Kind::kDrop, command, count);
}

Fault Fault::corrupt_byte(int command, int offset, int count) {
    Fault f = make(Kind::kCorruptByte, command, count);
    f.offset = offset;
    return f;
}

Fault Fault::corrupt_check(int command, int count) {
    return make(Kind::kCorruptCheck, command, count);
}

Fault Fault::delay(int command, int ms, int offset, int count) {
    Fault f = make(Kind::kDelay, command, count);
    f.ms = ms;
    f.offset = offset;
    return f;
}

Fault Fault::nak(int command, int count) {
    return make(Kind::kNak, command, count);
}

Fault Fault::noise(int command, Bytes bytes, bool replace, int count) {
    Fault f = make(Kind::kNoise, command, count);
    f.bytes = std::move(bytes);
    f.replace = replace;
    return f;
}

Fault Fault::status(int command, uint16_t value, int count) {
    Fault f = make(Kind::kStatus, command, count);
    f.value = value;
    return f;
}

Fault Fault::wrong_code(int command, uint16_t code, int count) {
    Fault f = make(Kind::kWrongCode, command, count);
    f.value = code;
    return f;
}

Fault Fault::too_much_data(int command, int length, int count) {
    Fault f = make(Kind::kTooMuchData, command, count);
    f.value = length;
    return f;
}

Fault Fault::ack(int command, int count) {
    return make(Kind::kAck, command, count);
}

Fault Fault::cut(int command, int keep_bytes, int count) {
    Fault f = make(Kind::kCut, command, count);
    f.offset = keep_bytes;
    return f;
}

Fault Fault::frame(int command, uint16_t code, Bytes data, int count) {
    Fault f = make(Kind::kFrame, command, count);
    f.value = code;
    f.bytes = std::move(data);
    return f;
}

Fault Fault::raw(int command, Bytes bytes, int count) {
    Fault f = make(Kind::kRaw, command, count);
    f.bytes = std::move(bytes);
    return f;
}

Fault &Fault::on_response(int code) {
    response = code;
    command = -1;
    return *this;
}

Fault &Fault::skipping(int n) {
    skip = n;
    return *this;
}

Fault Fault::from_json(std::string_view json_text) {
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(json_text);
    } catch (const nlohmann::json::exception &e) {
        throw std::runtime_error(std::string("fault: bad JSON: ") + e.what());
    }
    if (!j.is_object()) throw std::runtime_error("fault: an object is expected");
    try {
        Fault f;
        std::string kind = j.at("kind").get<std::string>();
        bool known = false;
        for (const auto &k : kKindNames) {
            if (kind == k.name) {
                f.kind = k.kind;
                known = true;
            }
        }
        if (!known) throw std::runtime_error("unknown fault kind \"" + kind + "\"");
        f.command = code_field(j, "command", -1);
        f.response = code_field(j, "response", -1);
        f.skip = j.value("skip", 0);
        f.count = j.value("count", 1);
        f.resends = j.value("resends", true);
        f.offset = j.value("offset", f.kind == Kind::kDelay ? 0 : -1);
        f.mask = static_cast<uint8_t>(j.value("mask", 1));
        f.ms = j.value("ms", 0);
        f.replace = j.value("replace", false);
        if (f.kind == Kind::kWrongCode || f.kind == Kind::kFrame) {
            f.value = code_field(j, "code", 0);
        } else {
            f.value = j.value("value", j.value("length", 0));
        }
        if (j.contains("bytes")) f.bytes = from_hex(j["bytes"].get<std::string>());
        if (j.contains("data")) f.bytes = from_hex(j["data"].get<std::string>());
        if (f.kind == Kind::kStatus && !j.contains("value")) {
            throw std::runtime_error("a status fault needs \"value\"");
        }
        return f;
    } catch (const nlohmann::json::exception &e) {
        throw std::runtime_error(std::string("fault: ") + e.what());
    } catch (const std::invalid_argument &e) {
        throw std::runtime_error(std::string("fault: ") + e.what());
    }
}

std::string Fault::describe() const {
    char buf[160];
    std::string target;
    if (command >= 0) {
        snprintf(buf, sizeof buf, " command %04X", command);
        target += buf;
    }
    if (response >= 0) {
        snprintf(buf, sizeof buf, " response %04X", response);
        target += buf;
    }
    if (target.empty()) target = " any";
    std::string extra;
    switch (kind) {
        case Kind::kCorruptByte:
        case Kind::kCut:
            snprintf(buf, sizeof buf, " offset %d", offset);
            extra = buf;
            break;
        case Kind::kDelay:
            snprintf(buf, sizeof buf, " %d ms at %d", ms, offset);
            extra = buf;
            break;
        case Kind::kStatus:
            snprintf(buf, sizeof buf, " value %d", value);
            extra = buf;
            break;
        case Kind::kWrongCode:
        case Kind::kFrame:
            snprintf(buf, sizeof buf, " code %04X", value);
            extra = buf;
            break;
        case Kind::kTooMuchData:
            snprintf(buf, sizeof buf, " %d bytes", value);
            extra = buf;
            break;
        case Kind::kNoise:
        case Kind::kRaw:
            extra = " " + to_hex(bytes);
            break;
        default:
            break;
    }
    return std::string(name_of(kind)) + extra + " on" + target;
}

}  // namespace pinpad_sim
