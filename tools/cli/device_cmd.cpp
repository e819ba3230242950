// padrix display/key/string/pin/swipe/sc/remove: the PIN-pad operations,
// one library session (open, run, close) per command.

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/tool_view.h"
#include "cli.h"
#include "padrix.h"

namespace cli {

namespace {

std::string resultLine(int16_t r) {
    return resultText(r);
}

std::string hex(const uint8_t *b, int n, bool spaced = true) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        char two[3];
        tool::bytesToHex(two, b + i, 1);
        two[2] = '\0';
        if (spaced && i > 0) out += ' ';
        out += two;
    }
    return out;
}

bool parseHex(const std::string &text, std::vector<uint8_t> &out) {
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '-') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (digits.size() % 2 != 0) return false;
    out.resize(digits.size() / 2);
    if (!out.empty()) tool::hexToBytes(out.data(), digits.c_str(), static_cast<int>(out.size()));
    return true;
}

// Texts on the command line use "\n" or "|" for a new display line.
std::string displayText(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '|') {
            out += '\r';
        } else if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\r';
            // Steps over the n as well, so the two typed characters backslash and n give a single
            // carriage return. A backslash before anything else, or at the very end, is copied as
            // it stands.
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Entries on the PIN-pad: 0 or less is no limit.
std::string timeoutText(int seconds) {
    return seconds > 0 ? std::to_string(seconds) + " s" : std::string("no time limit");
}

// Key and swipe polls: 0 is one poll, a negative time-out no limit.
std::string pollText(int seconds) {
    if (seconds < 0) return "no time limit";
    if (seconds == 0) return "one poll";
    return std::to_string(seconds) + " s";
}

// Zero and positive codes count as success. The exception passes out of the command's callback to
// the parse call in main, which turns it into exit status 1.
void fail(int16_t r) {
    if (r >= 0) return;
    throw CLI::RuntimeError(1);
}

// Opens the library, runs `body`, closes; prints the result of the body and
// fails the command on a negative one.
void session(const char *what, const std::function<int16_t()> &body) {
    catchInterrupt();
    const int16_t open = PP_iOpen();
    if (open != 0) {
        std::printf("PP_iOpen: %s\n", resultLine(open).c_str());
        closeSession();
        fail(open);
        return;
    }
    const int16_t r = body();
    closeSession();
    std::printf("%s: %s\n", what, resultLine(r).c_str());
    fail(r);
}

// A null return tells runKey to show the value as a character: 49 has no case here, so it prints
// as '1'.
const char *keyName(int16_t value) {
    switch (value) {
        case 0:
            return "ENTER";
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 8:
            return "function key";
        default:
            return nullptr;
    }
}

void printSlot(int16_t slot) {
    uint8_t buf[tool::kHistoricalMax];
    int16_t len = 0;
    if (PP_iSCGetCapabilities(slot, static_cast<int16_t>(tool::kScTagHistorical), &len, buf) == 0) {
        std::printf("Historical bytes: %s\n", len > 0 ? hex(buf, len).c_str() : "(none)");
    }
    if (PP_iSCGetCapabilities(slot, static_cast<int16_t>(tool::kScTagProtocol), &len, buf) == 0 &&
        len == 1) {
        std::printf("Protocol: T=%d\n", buf[0]);
    }
}

// One set of fields serves all the commands: timeout is shared by key, string, pin and swipe, and
// text by display and remove. This works because main requires exactly one subcommand per run.
struct Options {
    std::string text;
    int timeout = 30;
    int maxLen = 32;
    bool digits = false;
    std::string prompt;
    std::string pan = "0000000000000000";
    int keyIndex = 0;
    std::string keyHex = "00000000000000000000000000000000";
    std::string powerMode;
    bool sam = false;
    bool power = false;
    bool noPower = false;
    std::string apdu;
    int seconds = 3;
};

// Has static lifetime because the parser keeps references to these fields and writes them after
// registerDevice has returned.
Options g_opt;

void runDisplay() {
    session("PP_iDisplay", [] { return PP_iDisplay(displayText(g_opt.text).c_str()); });
}

void runKey() {
    session("PP_iWaitKey", [] {
        std::printf("Waiting for a key on the PIN-pad (%s; Ctrl-C stops)...\n",
                    pollText(g_opt.timeout).c_str());
        // The next call may block for long. Without the flush the notice could stay in the buffer
        // when output goes to a pipe or file.
        std::fflush(stdout);
        // Any negative time-out is passed as -1, since a plain cast could change its sign: -40000
        // would become 25536 in 16 bits, a long limit instead of none.
        const int16_t v =
            PP_iWaitKey(static_cast<int16_t>(g_opt.timeout < 0 ? -1 : g_opt.timeout), interrupted);
        if (v < 0) return v;
        if (const char *name = keyName(v)) {
            std::printf("Key: %d (%s)\n", v, name);
        } else {
            std::printf("Key: %d ('%c')\n", v, static_cast<char>(v));
        }
        // A key value is not a result code, so success is reported as 0. The cast keeps the lambda
        // to one return type; a bare 0 would be an int and not compile.
        return static_cast<int16_t>(0);
    });
}

void runString() {
    session("PP_iGetString", [] {
        std::printf(
            "Waiting for the cardholder to type up to %d characters (%s; Ctrl-C stops)...\n",
            g_opt.maxLen, timeoutText(g_opt.timeout).c_str());
        std::fflush(stdout);
        // One more than the limit, for the terminator: 32 characters need 33 bytes, and a limit of
        // 0 still leaves room for an empty string. The range check on --max keeps the size from
        // going negative.
        std::vector<char> out(static_cast<size_t>(g_opt.maxLen) + 1, '\0');
        const std::string prompt = displayText(g_opt.prompt.empty() ? "Digite:" : g_opt.prompt);
        const int16_t r = PP_iGetString(prompt.c_str(), static_cast<int16_t>(g_opt.maxLen),
                                        static_cast<int16_t>(g_opt.timeout), g_opt.digits ? 1 : 0,
                                        interrupted, out.data());
        if (r == 0) std::printf("Typed: \"%s\"\n", out.data());
        return r;
    });
}

void runPin() {
    std::vector<uint8_t> key;
    if (!parseHex(g_opt.keyHex, key) || key.size() != tool::kPinKeyDataSize) {
        std::printf("--key needs %d bytes in hexadecimal\n", tool::kPinKeyDataSize);
        throw CLI::RuntimeError(2);
    }
    session("PP_iGetPIN", [&key] {
        std::printf("Waiting for the cardholder to enter the PIN (%s; Ctrl-C stops)...\n",
                    timeoutText(g_opt.timeout).c_str());
        std::fflush(stdout);
        uint8_t block[tool::kPinBlockSize];
        const std::string prompt =
            displayText(g_opt.prompt.empty() ? "Digite a senha:" : g_opt.prompt);
        PPPinRequest req{};
        req.wVersion = PP_PIN_REQUEST_VERSION;
        req.iTimeout = static_cast<int16_t>(g_opt.timeout);
        req.pszPrompt = prompt.c_str();
        req.pfnAbort = interrupted;
        req.pszPan = g_opt.pan.c_str();
        req.wKeyIndex = static_cast<int16_t>(g_opt.keyIndex);
        req.pbKeyData = key.data();
        req.pbPinBlock = block;
        const int16_t r = PP_iGetPIN(&req);
        if (r == 0) std::printf("PIN block: %s\n", hex(block, tool::kPinBlockSize).c_str());
        return r;
    });
}

void runSwipe() {
    session("PP_iMagCardWait", [] {
        std::printf("Waiting for a card to be swiped (%s; Ctrl-C stops)...\n",
                    pollText(g_opt.timeout).c_str());
        std::fflush(stdout);
        const int16_t r = PP_iMagCardWait(
            static_cast<int16_t>(g_opt.timeout < 0 ? -1 : g_opt.timeout), interrupted);
        if (r != 0) return r;
        for (int16_t t = 1; t <= 3; ++t) {
            char track[tool::kStripeBufferMax + 1];
            const int16_t tr = PP_iMagCardRead(t, sizeof track, track);
            if (tr == 0) {
                std::printf("Track %d: %s\n", t, track);
            } else {
                std::printf("Track %d: %s\n", t, resultLine(tr).c_str());
            }
        }
        return r;
    });
}

int16_t slotArg() {
    return g_opt.sam ? 1 : 0;
}

void runScPower() {
    const bool on = g_opt.powerMode == "on";
    session("PP_iSCPower", [on] {
        const int16_t slot = slotArg();
        const int16_t r = PP_iSCPower(slot, on ? tool::kScPowerOn : tool::kScPowerOff);
        if (r == 0 && on) printSlot(slot);
        return r;
    });
}

void runScCaps() {
    session("PP_iSCGetCapabilities", [] {
        const int16_t slot = slotArg();
        uint8_t b[tool::kHistoricalMax];
        int16_t len = 0;
        int16_t r =
            PP_iSCGetCapabilities(slot, static_cast<int16_t>(tool::kScTagPresence), &len, b);
        if (r != 0) return r;
        std::printf("Card present: %s\n", b[0] == tool::kScCardPresent ? "yes" : "no");
        if (g_opt.power) {
            r = PP_iSCPower(slot, tool::kScPowerOn);
            if (r != 0) {
                std::printf("PP_iSCPower: %s\n", resultLine(r).c_str());
                return r;
            }
            printSlot(slot);
        }
        return r;
    });
}

void runScApdu() {
    std::vector<uint8_t> cmd;
    if (!parseHex(g_opt.apdu, cmd)) {
        std::printf("The command must be hexadecimal bytes\n");
        throw CLI::RuntimeError(2);
    }
    session("PP_iSCTransmit", [&cmd] {
        const int16_t slot = slotArg();
        if (!g_opt.noPower) {
            const int16_t p = PP_iSCPower(slot, tool::kScPowerOn);
            if (p != 0) {
                std::printf("PP_iSCPower: %s\n", resultLine(p).c_str());
                return p;
            }
        }
        uint8_t rsp[tool::kScResponseMax];
        int16_t len = 0;
        const int16_t r =
            PP_iSCTransmit(slot, static_cast<int16_t>(cmd.size()), cmd.data(), &len, rsp);
        if (r == 0) std::printf("Response: %s\n", hex(rsp, len).c_str());
        return r;
    });
}

void runRemove() {
    session("PP_iRemoveCard", [] {
        std::printf("Asking for the card to be taken out (Ctrl-C stops)...\n");
        std::fflush(stdout);
        return PP_iRemoveCard(displayText(g_opt.text).c_str(), static_cast<int16_t>(g_opt.seconds));
    });
}

}  // namespace

void registerDevice(CLI::App &app) {
    Options &o = g_opt;

    auto *display =
        app.add_subcommand("display", "Show a text on the PIN-pad (\"|\" or \\n: new line)");
    display->add_option("text", o.text, "Text; empty clears the display");
    display->callback(runDisplay);

    auto *key = app.add_subcommand("key", "Wait for a key and print its value");
    key->add_option("--timeout", o.timeout, "Seconds; negative: no limit")->default_val(30);
    key->callback(runKey);

    auto *str = app.add_subcommand("string", "Read a string typed on the PIN-pad");
    str->add_option("--prompt", o.prompt, "Prompt text");
    // runString relies on this range for both its buffer size and its cast to 16 bits.
    str->add_option("--max", o.maxLen, "Maximum length")->default_val(32)->check(CLI::Range(0, 32));
    str->add_option("--timeout", o.timeout, "Seconds; 0: no limit")->default_val(30);
    str->add_flag("--digits", o.digits, "Entry flag 1 (digits shown as asterisks)");
    str->callback(runString);

    auto *pin = app.add_subcommand("pin", "Enciphered PIN entry; prints the PIN block");
    pin->add_option("--prompt", o.prompt, "Prompt text");
    pin->add_option("--pan", o.pan, "Card number, at most 19 digits")
        ->default_val("0000000000000000");
    pin->add_option("--key-index", o.keyIndex, "Key index")->default_val(0);
    pin->add_option("--key", o.keyHex, "16 bytes of key data in hexadecimal")
        ->default_val("00000000000000000000000000000000");
    pin->add_option("--timeout", o.timeout, "Seconds; 0: no limit")->default_val(30);
    pin->callback(runPin);

    auto *swipe = app.add_subcommand("swipe", "Wait for a swipe and print the three tracks");
    swipe->add_option("--timeout", o.timeout, "Seconds; negative: no limit")->default_val(30);
    swipe->callback(runSwipe);

    auto *sc = app.add_subcommand("sc", "Smart-card slots (customer card, or the SAM with --sam)");
    sc->require_subcommand(1);
    auto *power = sc->add_subcommand("power", "Power the slot on (prints the answer data) or off");
    power->add_option("mode", o.powerMode, "on or off")
        ->required()
        ->check(CLI::IsMember({"on", "off"}));
    power->add_flag("--sam", o.sam, "The SAM slot");
    power->callback(runScPower);
    auto *caps = sc->add_subcommand("caps", "Card presence; with --power also the answer data");
    caps->add_flag("--sam", o.sam, "The SAM slot");
    caps->add_flag("--power", o.power, "Power the card on and show historical bytes and protocol");
    caps->callback(runScCaps);
    auto *apdu = sc->add_subcommand("apdu", "Power on and send one command APDU");
    apdu->add_option("hex", o.apdu, "Command bytes in hexadecimal")->required();
    apdu->add_flag("--sam", o.sam, "The SAM slot");
    apdu->add_flag("--no-power", o.noPower, "Do not power the slot on first");
    apdu->callback(runScApdu);

    auto *remove = app.add_subcommand("remove", "Ask the cardholder to take the card out");
    remove->add_option("text", o.text, "Message shown alternately with the removal prompt");
    remove->add_option("--seconds", o.seconds, "Seconds the message stays without a card (1-30)")
        ->default_val(3);
    remove->callback(runRemove);
}

}  // namespace cli
