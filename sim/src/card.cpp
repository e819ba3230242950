#include "pinpad_sim/card.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "pinpad_sim/emv_card.h"
#include "pinpad_sim/purse_app_card.h"
#include "pinpad_sim/purse_card.h"
#include "pinpad_sim/sam_card.h"

namespace pinpad_sim {

Bytes default_atr() {
    return {0x3B, 0x02, 0x14, 0x50};
}

// ---------------------------------------------------------------- patterns

ApduPattern::ApduPattern(std::string_view text) : text_(text) {
    std::string digits;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == ' ' || c == '\t') continue;
        if (open_end_) throw std::invalid_argument("'*' must end the pattern: " + text_);
        if (c == '*') {
            if (digits.size() % 2) throw std::invalid_argument("odd digit count: " + text_);
            open_end_ = true;
            continue;
        }
        digits.push_back(c);
    }
    if (digits.size() % 2) throw std::invalid_argument("odd digit count in pattern: " + text_);
    for (size_t i = 0; i < digits.size(); i += 2) {
        std::string pair = digits.substr(i, 2);
        if (pair == "??" || pair == "XX" || pair == "xx") {
            bytes_.push_back(-1);
        } else {
            bytes_.push_back(from_hex(pair).at(0));
        }
    }
}

bool ApduPattern::matches(std::span<const uint8_t> command) const {
    if (open_end_ ? command.size() < bytes_.size() : command.size() != bytes_.size()) return false;
    for (size_t i = 0; i < bytes_.size(); ++i) {
        if (bytes_[i] >= 0 && command[i] != bytes_[i]) return false;
    }
    return true;
}

// ---------------------------------------------------------------- sessions

std::vector<std::pair<Bytes, Bytes>> parse_session(std::string_view text, size_t first_line) {
    std::vector<std::pair<Bytes, Bytes>> out;
    std::optional<Bytes> command;
    size_t line_no = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++line_no;
        if (line_no < first_line) continue;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.empty() || line.front() == '#') continue;
        Bytes bytes;
        try {
            bytes = from_hex(line);
        } catch (const std::invalid_argument &e) {
            throw std::invalid_argument("line " + std::to_string(line_no) + ": " + e.what());
        }
        if (!command) {
            command = std::move(bytes);
        } else {
            out.emplace_back(std::move(*command), std::move(bytes));
            command.reset();
        }
        if (end == text.size()) break;
    }
    if (command) throw std::invalid_argument("the last command has no answer line");
    return out;
}

// -------------------------------------------------------------- table card

TableCard::TableCard(Bytes atr) : atr_(std::move(atr)) {}

TableCard &TableCard::on(std::string_view pattern, Bytes response) {
    std::lock_guard lock(mu_);
    rules_.push_back(Rule{ApduPattern(pattern), std::move(response)});
    return *this;
}

TableCard &TableCard::on(std::string_view pattern, std::string_view response_hex) {
    return on(pattern, from_hex(response_hex));
}

TableCard &TableCard::once(std::string_view pattern, std::string_view response_hex) {
    std::lock_guard lock(mu_);
    rules_.push_back(Rule{ApduPattern(pattern), from_hex(response_hex), true});
    return *this;
}

TableCard &TableCard::set_default(Bytes response) {
    std::lock_guard lock(mu_);
    default_ = std::move(response);
    return *this;
}

std::shared_ptr<TableCard> TableCard::from_session(std::string_view text, Bytes atr,
                                                   size_t first_line) {
    auto card = std::make_shared<TableCard>(std::move(atr));
    auto exchanges = parse_session(text, first_line);
    for (size_t i = 0; i < exchanges.size(); ++i) {
        const Bytes &cmd = exchanges[i].first;
        bool repeated_later = false;
        for (size_t j = i + 1; j < exchanges.size(); ++j) {
            if (exchanges[j].first == cmd) repeated_later = true;
        }
        card->rules_.push_back(Rule{ApduPattern(to_hex(cmd)), exchanges[i].second, repeated_later});
    }
    return card;
}

Bytes TableCard::atr() {
    std::lock_guard lock(mu_);
    return atr_;
}

Bytes TableCard::transmit(std::span<const uint8_t> command) {
    std::lock_guard lock(mu_);
    for (Rule &rule : rules_) {
        if (rule.once && rule.used) continue;
        if (!rule.pattern.matches(command)) continue;
        rule.used = true;
        return rule.response;
    }
    unmatched_.emplace_back(command.begin(), command.end());
    return default_;
}

std::vector<Bytes> TableCard::unmatched() const {
    std::lock_guard lock(mu_);
    return unmatched_;
}

// ------------------------------------------------------------- replay card

ReplayCard::ReplayCard(std::vector<std::pair<Bytes, Bytes>> exchanges, Bytes atr,
                       bool rewind_on_power_on)
    : exchanges_(std::move(exchanges)), atr_(std::move(atr)), rewind_(rewind_on_power_on) {}

namespace {

// A VERIFY recorded by its header alone (CLA 20 P1 P2 Lc, as a trace keeps
// it: the PIN block is never written) stands for any VERIFY with that
// header and Lc bytes of data.
bool verify_header_matches(const Bytes &want, std::span<const uint8_t> command) {
    return want.size() == 5 && want[1] == 0x20 && want[4] != 0 && command.size() == 5u + want[4] &&
           std::equal(want.begin(), want.end(), command.begin());
}

}  // namespace

std::shared_ptr<ReplayCard> ReplayCard::from_session(std::string_view text, Bytes atr,
                                                     size_t first_line) {
    return std::make_shared<ReplayCard>(parse_session(text, first_line), std::move(atr));
}

std::shared_ptr<ReplayCard> ReplayCard::from_file(const std::string &path, Bytes atr,
                                                  size_t first_line) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    return from_session(ss.str(), std::move(atr), first_line);
}

Bytes ReplayCard::atr() {
    std::lock_guard lock(mu_);
    if (rewind_) next_ = 0;
    return atr_;
}

Bytes ReplayCard::transmit(std::span<const uint8_t> command) {
    std::lock_guard lock(mu_);
    if (next_ >= exchanges_.size()) {
        mismatches_.push_back("after the end: " + to_hex(command));
        return {0x6D, 0x00};
    }
    const auto &[want, answer] = exchanges_[next_];
    if (!std::equal(want.begin(), want.end(), command.begin(), command.end()) &&
        !verify_header_matches(want, command)) {
        mismatches_.push_back("exchange " + std::to_string(next_ + 1) + ": got " + to_hex(command) +
                              ", recorded " + to_hex(want));
        return {0x6D, 0x00};
    }
    ++next_;
    return answer;
}

size_t ReplayCard::position() const {
    std::lock_guard lock(mu_);
    return next_;
}

bool ReplayCard::finished() const {
    std::lock_guard lock(mu_);
    return next_ >= exchanges_.size();
}

std::vector<std::string> ReplayCard::mismatches() const {
    std::lock_guard lock(mu_);
    return mismatches_;
}

// --------------------------------------------------------------- card files

namespace {

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string dir_of(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string join_path(const std::string &dir, const std::string &name) {
    if (name.empty() || name.front() == '/') return name;
    return dir + "/" + name;
}

Bytes hex_field(const nlohmann::json &j, const char *key, Bytes fallback) {
    if (!j.contains(key)) return fallback;
    if (!j[key].is_string())
        throw std::runtime_error(std::string("\"") + key + "\" must be hex text");
    return from_hex(j[key].get<std::string>());
}

}  // namespace

std::shared_ptr<CardModel> card_from_json(std::string_view json_text, const std::string &base_dir) {
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(json_text);
    } catch (const nlohmann::json::exception &e) {
        throw std::runtime_error(std::string("card: bad JSON: ") + e.what());
    }
    try {
        Bytes atr = hex_field(j, "atr", default_atr());
        std::string type = j.value("type", j.contains("session") ? "replay" : "table");
        if (type == "emv") return emv_card_from_json(json_text);
        if (type == "sam" || type == "purse-sam") return sam_card_from_json(json_text);
        if (type == "purse") return purse_card_from_json(json_text);
        if (type == "purse-emv") return purse_app_card_from_json(json_text);
        size_t first_line = j.value("first_line", 1);
        if (type == "replay" || (type == "table" && j.contains("session"))) {
            if (!j.contains("session")) throw std::runtime_error("a replay card needs \"session\"");
            std::string text = read_text(join_path(base_dir, j["session"].get<std::string>()));
            if (type == "replay") return ReplayCard::from_session(text, atr, first_line);
            auto card = TableCard::from_session(text, atr, first_line);
            if (j.contains("default")) card->set_default(hex_field(j, "default", {}));
            return card;
        }
        if (type != "table") throw std::runtime_error("unknown card type \"" + type + "\"");
        auto card = std::make_shared<TableCard>(atr);
        if (j.contains("default")) card->set_default(hex_field(j, "default", {}));
        for (const auto &rule : j.value("rules", nlohmann::json::array())) {
            std::string pattern = rule.at("command").get<std::string>();
            std::string response = rule.at("response").get<std::string>();
            if (rule.value("once", false)) {
                card->once(pattern, response);
            } else {
                card->on(pattern, response);
            }
        }
        return card;
    } catch (const nlohmann::json::exception &e) {
        throw std::runtime_error(std::string("card: ") + e.what());
    } catch (const std::invalid_argument &e) {
        throw std::runtime_error(std::string("card: ") + e.what());
    }
}

std::shared_ptr<CardModel> load_card_file(const std::string &path) {
    std::string text = read_text(path);
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && text[first] == '{') {
        try {
            return card_from_json(text, dir_of(path));
        } catch (const std::runtime_error &e) {
            throw std::runtime_error(path + ": " + e.what());
        }
    }
    try {
        return ReplayCard::from_session(text);
    } catch (const std::invalid_argument &e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

}  // namespace pinpad_sim
