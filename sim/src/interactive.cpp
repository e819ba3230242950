/*
 * Draws the simulated display on the terminal and turns bytes read from stdin into calls on the
 * Simulator. The loop redraws when the event count has changed or input has arrived, then waits a
 * short time in poll. What a byte does depends on the pending entry: text and PIN entries gather
 * in a local buffer until Enter, a menu takes the digits 1 to 9, and other bytes go through the
 * command letters and then key_code. Raw mode lasts as long as the RawTerminal object, so
 * returning from the loop restores the terminal.
 */
#include "interactive.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>

namespace pinpad_sim {

namespace {

// The poll timeout, and so roughly the longest wait before a simulator event is drawn or a stop
// signal is noticed while no key is pressed.
constexpr int kRedrawMs = 100;
constexpr size_t kShownEvents = 10;
constexpr size_t kMinDisplayWidth = 16;

// The handler does no more than set this flag, which is what a signal handler may do; the loop
// tests it on each pass.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) {
    g_stop = 1;
}

// Holds stdin in raw mode for its lifetime and puts the saved settings back in the destructor.
class RawTerminal {
public:
    RawTerminal() {
        ok_ = ::tcgetattr(STDIN_FILENO, &saved_) == 0;
        if (!ok_) return;
        termios raw = saved_;
        // Without ICANON bytes arrive before Enter, without ECHO typed PIN digits stay off the
        // screen, and without ISIG Ctrl-C comes in as byte 0x03 for the loop to handle.
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
        raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
        // With both at 0 a read returns at once with whatever is there; the waiting is left to
        // poll.
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    ~RawTerminal() {
        if (ok_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    bool ok() const { return ok_; }

private:
    termios saved_{};
    bool ok_ = false;
};

std::string input_name(InputKind k) {
    switch (k) {
        case InputKind::kString:
            return "string entry";
        case InputKind::kPin:
            return "PIN entry";
        case InputKind::kMenu:
            return "menu";
        default:
            return "";
    }
}

// Builds the whole picture in one string, so the screen is cleared and refilled by a single write.
void draw(Simulator &sim, const InteractiveSetup &setup, const std::string &typed) {
    std::string out = "\x1b[H\x1b[2J";
    out += "pinpad-sim  " + setup.where + "\r\n\r\n";
    auto lines = sim.screen();
    size_t width = kMinDisplayWidth;
    for (const auto &l : lines) width = std::max(width, l.size());
    out += "  +" + std::string(width + 2, '-') + "+\r\n";
    for (const auto &l : lines) {
        std::string shown;
        // One character is added for each byte, so shown is as long as the line and the padding
        // below cannot underflow. The dots keep control bytes of the display text from acting on
        // the terminal.
        for (unsigned char c : l)
            shown.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.');
        out += "  | " + shown + std::string(width - shown.size(), ' ') + " |\r\n";
    }
    out += "  +" + std::string(width + 2, '-') + "+\r\n\r\n";

    auto pending = sim.pending_input();
    if (pending) {
        out += "  waiting for " + input_name(pending->kind);
        if (pending->kind == InputKind::kMenu) {
            out += ": press 1-" + std::to_string(pending->items.size());
        } else {
            bool hide = pending->kind == InputKind::kPin || pending->secret;
            out += ": " + (hide ? std::string(typed.size(), '*') : typed) + "_";
            out += "   (Enter sends, Esc cancels)";
        }
        out += "\r\n";
    }
    out += "  card: ";
    out += sim.card_present(kCustomerSlot)
               ? (sim.card_powered(kCustomerSlot) ? "in, powered" : "in")
               : "out";
    out += "   keys queued: " + std::to_string(sim.keys_queued());
    out += "   swipes queued: " + std::to_string(sim.swipes_queued()) + "\r\n\r\n";
    out +=
        "  keys: 0-9 Enter # *, a-d F1-F4, Backspace clear   "
        "S swipe  I insert  R remove  C cancel input  T time out input  Q quit\r\n\r\n";

    Recording rec = sim.recording();
    // The last ten events are shown: with 25 recorded, the loop starts at 15. The test avoids an
    // unsigned wrap when there are fewer.
    size_t first = rec.events.size() > kShownEvents ? rec.events.size() - kShownEvents : 0;
    for (size_t i = first; i < rec.events.size(); ++i) {
        std::string line = describe(rec.events[i]);
        if (line.size() > 110) line = line.substr(0, 107) + "...";
        out += "  " + line + "\r\n";
    }
    [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, out.data(), out.size());
}

// Key code of a key pressed while no entry is pending, or -1.
int key_code(unsigned char c) {
    // Digits are their own key codes, so '5' gives 0x35.
    if (c >= '0' && c <= '9') return c;
    switch (c) {
        case '\r':
        case '\n':
            return 0x0D;
        case '#':
            return 0x16;
        case '*':
            return 0x17;
        // The function keys are lower case because upper-case C is taken by the cancel command in
        // run_interactive.
        case 'a':
            return 0x0E;
        case 'b':
            return 0x0F;
        case 'c':
            return 0x10;
        case 'd':
            return 0x11;
        case 0x7F:
        case 0x08:
            return 0x0C;
        default:
            return -1;
    }
}

}  // namespace

int run_interactive(Simulator &sim, const InteractiveSetup &setup) {
    RawTerminal term;
    if (!term.ok()) {
        fprintf(stderr, "pinpad-sim: --interactive needs a terminal on stdin\n");
        return 2;
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::string typed;
    size_t seen = static_cast<size_t>(-1);
    InputKind last_kind = InputKind::kNone;
    bool dirty = true;
    while (!g_stop) {
        size_t now_seen = sim.event_count();
        if (dirty || now_seen != seen) {
            draw(sim, setup, typed);
            seen = now_seen;
            dirty = false;
        }
        pollfd p{STDIN_FILENO, POLLIN, 0};
        // A timeout and a wait broken by a signal both go back to the g_stop test.
        if (::poll(&p, 1, kRedrawMs) <= 0) continue;
        unsigned char buf[32];
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) continue;
        dirty = true;
        auto pending = sim.pending_input();
        InputKind kind = pending ? pending->kind : InputKind::kNone;
        // Text typed for one kind of entry must not end up in the next, such as letters of a
        // string in a PIN.
        if (kind != last_kind) typed.clear();
        last_kind = kind;
        // A lone Esc is one byte and cancels; more bytes after it mean a special key, and the
        // whole chunk is dropped.
        if (buf[0] == 0x1B && n > 1) continue;  // an escape sequence (arrows...): ignored
        for (ssize_t i = 0; i < n; ++i) {
            unsigned char c = buf[i];
            if (c == 0x03) return 0;  // Ctrl-C
            // During a text or PIN entry the bytes are consumed here, so Q or S typed into a
            // string does not quit or swipe.
            if (kind == InputKind::kString || kind == InputKind::kPin) {
                if (c == '\r' || c == '\n') {
                    if (kind == InputKind::kString) {
                        sim.type_text(typed);
                    } else {
                        sim.enter_pin(typed);
                    }
                    typed.clear();
                } else if (c == 0x1B) {
                    sim.cancel_input();
                    typed.clear();
                } else if (c == 0x7F || c == 0x08) {
                    if (!typed.empty()) typed.pop_back();
                } else if (kind == InputKind::kPin ? (c >= '0' && c <= '9')
                                                   : (c >= 0x20 && c < 0x7F)) {
                    typed.push_back(static_cast<char>(c));
                }
                continue;
            }
            // Other bytes, 0 included, fall through to the commands below, so a menu can still be
            // cancelled or timed out.
            if (kind == InputKind::kMenu && c >= '1' && c <= '9') {
                sim.choose(c - '0');
                continue;
            }
            switch (c) {
                case 'Q':
                case 'q':
                    return 0;
                case 'S':
                    sim.swipe(setup.swipe);
                    break;
                case 'I':
                    if (setup.card) {
                        sim.insert_card(setup.card);
                    } else {
                        sim.insert_card(std::make_shared<TableCard>());
                    }
                    break;
                case 'R':
                    sim.remove_card();
                    break;
                case 'C':
                case 0x1B:
                    sim.cancel_input();
                    break;
                case 'T':
                    sim.timeout_input();
                    break;
                default:
                    // A byte without a key code gives -1 and is ignored.
                    if (int code = key_code(c); code >= 0) {
                        sim.press_keys({static_cast<uint8_t>(code)});
                    }
                    break;
            }
        }
    }
    return 0;
}

}  // namespace pinpad_sim
