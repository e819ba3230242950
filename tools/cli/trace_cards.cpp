// From a trace log to pinpad-sim cards, script and settings.

#include "trace_cards.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "api/tool_view.h"
#include "trace_emv.h"
#include "trace_explain.h"
#include "trace_unmask.h"

namespace tracelog {

namespace {

// Turns a trace log into files the simulator can play back. readCalls feeds the classified lines
// to a Collector, which sorts them into calls with their exchanges per slot; callFacts then reads
// out of the exchanged data what a replay needs, such as the date, the unpredictable number and
// the applications. writeCards drives both and writes one directory per call with card traffic,
// taking facts and card sessions from an unmasked copy and the trace lines from the original. What
// could not be read travels along as gaps, and what the user has to check is printed as notes.
const Bytes kPseName = {'1', 'P', 'A', 'Y', '.', 'S', 'Y', 'S', '.', 'D', 'D', 'F', '0', '1'};

std::string at(size_t line) {
    return "line " + std::to_string(line);
}

// Collects the calls while the lines go by.
class Collector {
public:
    // Each line takes the same path: open a call if none is open, keep the text, close an exchange
    // the line does not continue, then act on its kind. The text is kept first, so that lines
    // reported as gaps inside a call still appear in its own trace.
    void feed(const Line &l) {
        if (l.kind != LineKind::Blank && call_ == nullptr && l.kind != LineKind::CallEntry) {
            // An unreadable line outside a call is not enough to open one; its gap waits in
            // pendingGaps_ for the next startCall.
            if (l.kind == LineKind::Binary || l.kind == LineKind::Text) {
                pendingGaps_.push_back(at(l.number) + ": " + l.problem);
                return;
            }
            // Readable lines outside a call are gathered under a made-up call named "host", which
            // gets no gap for lacking an exit line.
            startCall("host", l.number);
        }
        if (call_ != nullptr && l.kind != LineKind::CallEntry) {
            call_->lines.push_back(l.text);
            // Rewritten for each line, so that at the end it tells about the last one alone;
            // writeCards then leaves off the final newline.
            call_->lastLineCut = l.unterminated && !l.problem.empty();
        }
        const bool isCmd = l.kind == LineKind::Hex && l.name == "Cmd";
        const bool isRsp = l.kind == LineKind::Hex && l.name == "Rsp";
        // An exchange line must be followed directly by Cmd and then Rsp. Whatever else comes in
        // between, even a blank line, drops the exchange, so a command cannot be paired with the
        // answer of another one.
        if (exchange_ && !((isCmd && !haveCmd_) || (isRsp && haveCmd_))) {
            gap(exchangeLine_, "exchange without its Cmd and Rsp lines: left out");
            exchange_ = false;
        }
        switch (l.kind) {
            case LineKind::Blank:
                return;
            case LineKind::Binary:
            case LineKind::Text:
                gap(l.number, l.problem.empty() ? "a line the library does not write" : l.problem);
                return;
            case LineKind::CallEntry:
                // The old call is closed first, so that its waiting ATR and its missing exit line
                // are recorded in it before call_ moves on.
                endCall(l.number, "the next call begins");
                startCall(l.name, l.number);
                call_->lines.push_back(l.text);
                return;
            case LineKind::CallExit:
                if (call_ != nullptr) {
                    assignAtr();
                    call_->exitLine = l.number;
                    call_->hasResult = !l.numbers.empty();
                    // The 0 is only a filler: hasResult tells a missing result from a returned 0.
                    call_->result = call_->hasResult ? l.numbers.front() : 0;
                    call_ = nullptr;
                }
                return;
            case LineKind::PowerOn:
                // An ATR still waiting had no exchange before this power-on, so it is placed by
                // the default rule. Two power-ons in a row thus give the first ATR to the card,
                // and an exchange on slot 1 then gives the second to the SAM.
                assignAtr();
                atrPending_ = true;
                atrHave_ = false;
                return;
            case LineKind::Exchange:
                if (!l.problem.empty() || l.numbers.empty() || l.numbers[0] < 0 ||
                    l.numbers[0] > 1) {
                    gap(l.number, "exchange line without a slot 0 or 1: left out");
                    return;
                }
                exchange_ = true;
                haveCmd_ = false;
                exchangeLine_ = l.number;
                slot_ = static_cast<int>(l.numbers[0]);
                return;
            case LineKind::Hex:
                hex(l, isCmd, isRsp);
                return;
            case LineKind::Heading:
            case LineKind::Finding:
                return;
        }
    }

    // Settles what the end of the input leaves open and moves the calls out, so the Collector is
    // not to be used afterwards.
    std::vector<TraceCall> finish(size_t lines) {
        if (exchange_) gap(exchangeLine_, "the trace ends inside this exchange");
        exchange_ = false;
        if (call_ != nullptr) {
            assignAtr();
            if (call_->name != "host")
                call_->gaps.push_back("the trace stops at " + at(lines) + " inside " + call_->name +
                                      " (begun at " + at(call_->entryLine) + "): no exit line");
        }
        call_ = nullptr;
        return std::move(calls_);
    }

private:
    // call_ points into calls_, and growing the vector may move its elements; the pointer is
    // therefore taken anew after each emplace_back. The power-on state is cleared, so an ATR
    // cannot pass from one call to the next.
    void startCall(const std::string &name, size_t line) {
        calls_.emplace_back();
        call_ = &calls_.back();
        call_->name = name;
        call_->entryLine = line;
        for (auto &g : pendingGaps_) call_->gaps.push_back(g);
        pendingGaps_.clear();
        atrPending_ = false;
        atrHave_ = false;
    }

    // Closes a call cut off by the next entry line. A call that had its exit line has already set
    // call_ to null, and nothing is done.
    void endCall(size_t line, const char *why) {
        if (call_ == nullptr) return;
        if (exchange_) gap(exchangeLine_, "exchange without its Rsp line: left out");
        exchange_ = false;
        assignAtr();
        if (call_->name != "host")
            call_->gaps.push_back(call_->name + " begun at " + at(call_->entryLine) +
                                  " has no exit line (" + why + " at " + at(line) + ")");
        call_ = nullptr;
    }

    void gap(size_t line, const std::string &what) {
        if (call_ != nullptr) {
            call_->gaps.push_back(at(line) + ": " + what);
        } else {
            pendingGaps_.push_back(at(line) + ": " + what);
        }
    }

    // A power-on names no slot: its ATR belongs to the slot of the next
    // exchange, else to the customer card when that has none yet.
    void assignAtr(int slot = -1) {
        if (!atrHave_ || call_ == nullptr) {
            atrHave_ = false;
            return;
        }
        // Without a slot, the first power-on of the call goes to the card and a later one to the
        // SAM.
        if (slot < 0) slot = call_->slots[0].powerOns == 0 ? 0 : 1;
        SlotSession &s = call_->slots[slot];
        // Both cases are only recorded: the power-on is still counted, and the stored ATR stays
        // the first.
        if (s.powerOns > 0 && s.atr != atr_) {
            gap(atrLine_, "a second answer to reset for the " +
                              std::string(slot == 0 ? "card" : "SAM") +
                              ", different: kept the first");
        } else if (s.powerOns > 0 && !s.exchanges.empty()) {
            gap(atrLine_, std::string(slot == 0 ? "card" : "SAM") +
                              " powered again after exchanges: the replayed card starts its "
                              "session again at each power-on");
        }
        if (s.powerOns == 0) {
            s.atr = atr_;
            s.atrLine = atrLine_;
        }
        ++s.powerOns;
        atrHave_ = false;
    }

    void hex(const Line &l, bool isCmd, bool isRsp) {
        if (call_ == nullptr) return;
        if (l.name == "ATR") {
            if (!atrPending_) gap(l.number, "ATR line without POWER ON");
            atrPending_ = false;
            if (!l.problem.empty()) {
                gap(l.number, "damaged ATR line: " + l.problem + "; not used");
                return;
            }
            assignAtr();
            atr_ = l.bytes;
            atrLine_ = l.number;
            atrHave_ = true;
            return;
        }
        // Later lines overwrite earlier ones, so the call ends up with the last AID, TVR and CVM
        // Results logged.
        if (l.name == "AID") call_->selectedAid = l.bytes;
        if (l.name == "TVR") call_->tvr = l.bytes;
        if (l.name == "CVM Results") call_->cvm = l.bytes;
        if (isCmd && exchange_ && !haveCmd_) {
            cmd_ = l;
            haveCmd_ = true;
            return;
        }
        if (isRsp && exchange_ && haveCmd_) {
            // Cleared before the checks, so that a damaged or short exchange is finished with too
            // and the next line starts afresh.
            exchange_ = false;
            if (!cmd_.problem.empty() || !l.problem.empty()) {
                gap(exchangeLine_, "damaged exchange (" +
                                       (cmd_.problem.empty() ? l.problem : cmd_.problem) +
                                       "): left out");
                return;
            }
            if (cmd_.bytes.size() < 4) {
                gap(exchangeLine_, "command shorter than 4 bytes: left out");
                return;
            }
            // The exchange names its slot, which settles where a waiting ATR goes. This has to
            // come before the push, or assignAtr could take this very exchange for traffic before
            // the power-on.
            assignAtr(slot_);
            call_->slots[slot_].exchanges.push_back({exchangeLine_, cmd_.bytes, l.bytes});
            // A VERIFY kept as five bytes with a non-zero length, such as 00 20 00 80 08, counts
            // as one PIN entry, and scriptJson types one placeholder for each. A length of 0
            // announces no PIN and is not counted.
            if (cmd_.bytes[1] == 0x20 && cmd_.bytes.size() == 5 && cmd_.bytes[4] != 0) {
                ++call_->verifies;
            }
            return;
        }
        if (isCmd || isRsp) gap(l.number, l.name + " line outside an exchange: left out");
    }

    std::vector<TraceCall> calls_;
    // The open call, or null between calls; points into calls_.
    TraceCall *call_ = nullptr;
    std::vector<std::string> pendingGaps_;
    bool atrPending_ = false;
    bool atrHave_ = false;
    Bytes atr_;
    size_t atrLine_ = 0;
    // Together with haveCmd_ this gives the state of the pair: exchange_ alone waits for Cmd, both
    // together wait for Rsp. haveCmd_ means nothing while exchange_ is false.
    bool exchange_ = false;
    bool haveCmd_ = false;
    size_t exchangeLine_ = 0;
    int slot_ = 0;
    Line cmd_;
};

// The bytes sent for `tag` in data built from `dol`; empty when absent.
Bytes dolValue(const Bytes &dol, const Bytes &data, uint32_t want) {
    // pos walks the list of tags and lengths, offset the data they describe. With 9F37 04 9A 03
    // and 9A wanted, 9F37 moves offset to 4, and the 3 bytes from there are returned.
    size_t pos = 0, offset = 0;
    while (pos < dol.size()) {
        uint32_t tag = dol[pos++];
        // Low five bits all set announce a second tag byte: 9F takes 37 with it, 9A stands alone.
        if ((tag & 0x1F) == 0x1F && pos < dol.size()) tag = tag << 8 | dol[pos++];
        if (pos >= dol.size()) break;
        size_t len = dol[pos++];
        if (len == 0x81 && pos < dol.size()) len = dol[pos++];
        if (tag == want) {
            if (offset + len > data.size()) return {};
            return Bytes(data.begin() + static_cast<long>(offset),
                         data.begin() + static_cast<long>(offset + len));
        }
        offset += len;
    }
    return {};
}

// The answer without its two status bytes; a bare 90 00, or an answer too short to hold a status,
// gives nothing.
Bytes dataOf(const CardExchange &e) {
    return e.answer.size() >= 2 ? Bytes(e.answer.begin(), e.answer.end() - 2) : Bytes{};
}

Bytes commandData(const Bytes &c) {
    // Five bytes or fewer hold only a header and a length. The smaller of the stated and the
    // present length is taken, so in 80 AE 80 00 02 11 22 00 the data are 11 22, and the closing
    // 00 is left out.
    if (c.size() <= 5) return {};
    const size_t n = std::min<size_t>(c[4], c.size() - 5);
    return Bytes(c.begin() + 5, c.begin() + 5 + static_cast<long>(n));
}

// A prefix match, so a name longer than the table entry still counts: the five-byte entry A0 00 00
// 00 25 covers each name that begins with it.
bool startsWith(const Bytes &a, const Bytes &prefix) {
    return a.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), a.begin());
}

// The result carries its own quotes, so callers put it straight after a key.
std::string jsonEsc(const std::string &s) {
    return jsonString(s);
}

bool writeFile(const std::filesystem::path &p, const std::string &text) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
    return static_cast<bool>(f);
}

// Comments start with #, and each exchange is two lines, command then answer. The heading comes
// from the call, the exchanges from the session given, which writeCards takes from the unmasked
// copy.
std::string sessionText(const TraceCall &call, const SlotSession &s, int slot,
                        const std::string &traceName) {
    std::string t = "# " + std::string(slot == 0 ? "Customer card" : "SAM") + " of " + call.name +
                    " at line " + std::to_string(call.entryLine) + " of " + traceName + "\n";
    t += "# answer to reset: " + hexText(s.atr) + " (" + at(s.atrLine) + ")\n";
    t += "# Each command, then its answer, as the trace shows them. A VERIFY is\n"
         "# kept by its header alone: the replayed card matches it by that header.\n";
    DecodeContext ctx;
    for (const CardExchange &e : s.exchanges) {
        t += "\n# " + at(e.line) + ": " + describeCommand(slot, e.command, ctx).name + "\n";
        t += hexCompact(e.command) + "\n" + hexCompact(e.answer) + "\n";
    }
    return t;
}

// The steps follow the course of a call: SAM, card, choice of application, PINs, removal. A
// PP_iGetCard with a SAM, two applications, a known label and one VERIFY gives five steps.
std::string scriptJson(const TraceCall &call, const CallFacts &facts, bool sam) {
    std::vector<std::string> steps;
    if (sam) steps.push_back("{\"insert\": \"sam.json\", \"slot\": 3}");
    if (call.name == "PP_iGetCard" && call.slots[0].used()) {
        steps.push_back(
            "{\"insert\": \"customer.json\", \"on_screen\": \"passe o Cartao\", \"after_ms\": "
            "200}");
    }
    if (facts.applications > 1 && !facts.appLabel.empty()) {
        steps.push_back("{\"choose\": " + jsonEsc(facts.appLabel) + "}");
    }
    for (int i = 0; i < call.verifies; ++i) {
        steps.push_back("{\"type\": \"" + std::string(kPlaceholderPin) + "\", \"delay_ms\": 100}");
    }
    // A chip application that must be swiped asks for the card to be taken
    // out ("Chip ... Passe o Cartao"); the trace does not show the display,
    // so the step waits at the end of the script for that screen.
    if (call.name == "PP_iGetCard" && call.slots[0].used()) {
        steps.push_back("{\"remove\": true, \"on_screen\": \"Passe o Cartao\"}");
    }
    std::string t =
        "{\n  \"comment\": \"Cardholder of " + call.name + " at line " +
        std::to_string(call.entryLine) +
        " of the trace. The PIN typed is a placeholder: the trace never holds the PIN, and the "
        "replayed card answers VERIFY as recorded.\",\n  \"steps\": [";
    for (size_t i = 0; i < steps.size(); ++i) {
        t += (i == 0 ? "\n    " : ",\n    ") + steps[i];
    }
    return t + "\n  ]\n}\n";
}

struct BuiltinAid {
    Bytes aid;
};

// Builds the settings text and, as a side effect, adds notes for the user; writeCards therefore
// calls it before it prints them. Each setting is optional, and the [EMV] heading is written only
// when there is something under it.
std::string iniFragment(const TraceCall &call, const CallFacts &facts,
                        std::vector<std::string> &notes) {
    std::string t = "; PADRIX.INI lines for replaying " + call.name + " at line " +
                    std::to_string(call.entryLine) + " of the trace.\n";
    std::string emv;
    if (!facts.country.empty()) emv += "Country=" + facts.country + "\n";
    // The built-in terminal table serves when every application the
    // terminal asked for by name is one of its entries; else the names, in
    // the order the terminal tried them, are its table.
    static const Bytes kBuiltin[] = {{0xA0, 0x00, 0x00, 0x00, 0x03, 0x10, 0x10},
                                     {0xA0, 0x00, 0x00, 0x00, 0x03, 0x20, 0x10},
                                     {0xA0, 0x00, 0x00, 0x00, 0x25}};
    // Starts true, so a call that selected nothing by name keeps the built-in table. One name
    // outside it is enough to have the whole list written out.
    bool covered = true;
    for (const auto &[name, label] : facts.selected) {
        bool builtin = false;
        for (const Bytes &b : kBuiltin) builtin = builtin || startsWith(name, b);
        covered = covered && builtin;
    }
    if (!covered) {
        emv +=
            "; the terminal's applications, in the order it tried them; their kind (C credit,\n"
            "; D debit) and swipe flag cannot be told from the trace: C and 0 are assumed\n";
        int n = 0;
        for (const auto &[name, label] : facts.selected) {
            // n is raised only when the key is made, so a first application without a label gets
            // APP1 beside the key AID01.
            std::string shown = label.empty() ? "APP" + std::to_string(n + 1)
                                              : label.substr(0, tool::kAidConfigLabelMax);
            for (char &c : shown) {
                // The comma separates the fields of the entry, so one in the label would shift the
                // name. Bytes from 80 up are replaced whether char is signed or not: as negative
                // values they fall under 0x20.
                if (c == ',' || c < 0x20 || c > 0x7E) c = ' ';
            }
            char key[16];
            std::snprintf(key, sizeof key, "AID%02d", ++n);
            emv += std::string(key) + "=C," + shown + "," + hexCompact(name) + "\n";
        }
        notes.push_back("the terminal's AID table is not the built-in one: padrix.ini lists the " +
                        std::to_string(n) +
                        " applications it tried, as credit applications; check their kind");
    }
    if (!facts.odaMethods.empty()) {
        emv += "; offline data authentication as the till did it, told by " +
               std::string(facts.odaFromCapabilities ? "the Terminal Capabilities sent to the card"
                                                     : "the dynamic commands it sent") +
               "\nODA=" + facts.odaMethods + "\n";
        if (!facts.odaFromCapabilities) {
            notes.push_back("padrix.ini says ODA=" + facts.odaMethods +
                            ", told by the card commands; check it against the till's "
                            "PADRIX.INI");
        }
    }
    if (!emv.empty()) t += "[EMV]\n" + emv;
    for (const std::string &k : facts.caKeys) {
        // Drops the blank between identifier and index: "A000000003 92" becomes "A00000000392".
        const std::string section = k.substr(0, 10) + k.substr(11);
        t += "; the CA public key " + k +
             " signs this card's issuer certificate; the trace does not hold keys.\n"
             "; Copy its section from the till's PADRIX.INI:\n; [" +
             section + "]\n; Exp=...\n; Mod00=...\n";
        notes.push_back("supply the CA public key " + k + " (section [" + section +
                        "] of the till's PADRIX.INI) in padrix.ini, or the replay's static data "
                        "authentication will differ");
    }
    if (facts.caKeyMissingInField) {
        t += "; the till had no CA key for this card (\"*** CAPK ausente\"): none is needed.\n";
    }
    return t;
}

// An unknown result, date or unpredictable number is written as null, which replayCall takes as
// absent because it tests the type before it reads the value.
std::string callJson(const TraceCall &call, const CallFacts &facts, bool customer, bool sam,
                     const std::string &traceName, bool clearCardData) {
    std::string t = "{\n";
    t += "  \"call\": " + jsonEsc(call.name) + ",\n";
    t += "  \"trace\": " + jsonEsc(traceName) + ",\n";
    t += "  \"entry_line\": " + std::to_string(call.entryLine) + ",\n";
    t += "  \"exit_line\": " + std::to_string(call.exitLine) + ",\n";
    t += "  \"result\": " + (call.hasResult ? std::to_string(call.result) : "null") + ",\n";
    t += "  \"date\": " + (facts.date.empty() ? "null" : jsonEsc(facts.date)) + ",\n";
    t += "  \"unpredictable_number\": " +
         (facts.unpredictable.empty() ? "null" : jsonEsc(facts.unpredictable)) + ",\n";
    t += "  \"customer\": " + (customer ? jsonEsc("customer.json") : "null") + ",\n";
    t += "  \"sam\": " + (sam ? jsonEsc("sam.json") : "null") + ",\n";
    t += "  \"script\": \"script.json\",\n  \"ini\": \"padrix.ini\",\n";
    t += "  \"lines\": \"trace.log\",\n";
    // The setting the field ran with, for the replay's own trace.
    t += std::string("  \"card_data\": ") + (clearCardData ? "\"clear\"" : "\"masked\"") + ",\n";
    t += "  \"gaps\": [";
    for (size_t i = 0; i < call.gaps.size(); ++i) {
        t += (i == 0 ? "\n    " : ",\n    ") + jsonEsc(call.gaps[i]);
    }
    t += call.gaps.empty() ? "]\n" : "\n  ]\n";
    return t + "}\n";
}

// The offline data authentication methods the terminal had: Terminal
// Capabilities byte 3 when a DOL carried 9F33, else INTERNAL AUTHENTICATE
// for DDA and a GENERATE AC asking for a CDA signature (P1 bit 10) for
// CDA, SDA kept beside them as the default list has it. A DDOL's
// unpredictable number serves when no PDOL or CDOL carried one.
void dynamicAuthenticationFacts(const TraceCall &call, const Bytes &pdol, const Bytes &cdol1,
                                CallFacts &f) {
    // The list used until the card gives a DDOL of its own: the unpredictable number, 4 bytes.
    Bytes ddol = {0x9F, 0x37, 0x04};
    bool dda = false;
    bool cda = false;
    for (const CardExchange &e : call.slots[0].exchanges) {
        Bytes v;
        if (findTlv(dataOf(e), 0x9F49, v)) ddol = v;
        if (e.command.size() < 4) continue;
        const Bytes sent = commandData(e.command);
        Bytes caps;
        // The data of GET PROCESSING OPTIONS begin with tag 83 and a length byte; the PDOL values
        // start after these two.
        if (e.command[1] == 0xA8 && sent.size() >= 2 && sent[0] == 0x83) {
            caps = dolValue(pdol, Bytes(sent.begin() + 2, sent.end()), 0x9F33);
        }
        if (e.command[1] == 0xAE) {
            cda = cda || (e.command[2] & 0x10) != 0;
            if (caps.empty()) caps = dolValue(cdol1, sent, 0x9F33);
        }
        if (e.command[0] == 0x00 && e.command[1] == 0x88) {
            dda = true;
            if (caps.empty()) caps = dolValue(ddol, sent, 0x9F33);
            const Bytes un = dolValue(ddol, sent, 0x9F37);
            if (f.unpredictable.empty() && un.size() == 4) f.unpredictable = hexCompact(un);
        }
        // The first capabilities found decide, and what the commands had shown so far is
        // overwritten. A third byte of C8 has bits 80, 40 and 08 set and gives "SDA,DDA,CDA"; 80
        // alone gives the default list and so no line.
        if (caps.size() == 3 && !f.odaFromCapabilities) {
            f.odaFromCapabilities = true;
            dda = (caps[2] & 0x40) != 0;
            cda = (caps[2] & 0x08) != 0;
            const bool sda = (caps[2] & 0x80) != 0;
            f.odaMethods = sda ? "SDA" : "";
            if (dda) f.odaMethods += f.odaMethods.empty() ? "DDA" : ",DDA";
            if (cda) f.odaMethods += f.odaMethods.empty() ? "CDA" : ",CDA";
            // The default list: no line needed.
            if (f.odaMethods == "SDA") f.odaMethods.clear();
        }
    }
    // Without capabilities only dynamic commands tell anything: a call that shows none leaves the
    // methods unknown and the setting unwritten.
    if (f.odaFromCapabilities || (!dda && !cda)) return;
    f.odaMethods = std::string("SDA") + (dda ? ",DDA" : "") + (cda ? ",CDA" : "");
}

}  // namespace

std::vector<TraceCall> readCalls(std::istream &in) {
    Collector c;
    LineReader reader(in);
    Line line;
    while (reader.next(line)) c.feed(line);
    return c.finish(reader.lines());
}

// Goes through the card's exchanges in order, so that a DOL read from one answer serves for the
// commands after it, then makes a second pass for the applications selected. The SAM's exchanges
// are not read.
CallFacts callFacts(const TraceCall &call) {
    CallFacts f;
    Bytes pdol, cdol1;
    // A set, because one application may show up in the directory and again in its own FCI, and
    // counts once.
    std::set<Bytes> apps;
    bool sda = false;
    bool gpoLast = false;  // the last command other than GET RESPONSE
    Bytes caIndex;
    for (const CardExchange &e : call.slots[0].exchanges) {
        const Bytes data = dataOf(e);
        Bytes v;
        if (findTlv(data, 0x9F38, v)) pdol = v;
        if (findTlv(data, 0x8C, v)) cdol1 = v;
        if (findTlv(data, 0x8F, v)) caIndex = v;
        if (findTlv(data, 0x5A, v)) f.pan = hexCompact(v);
        // Bit 40 in the first byte of the AIP says that the card supports static data
        // authentication.
        if (findTlv(data, 0x82, v) && v.size() == 2) sda = (v[0] & 0x40) != 0;
        // GET PROCESSING OPTIONS format 1: 80 with the AIP first.
        if (e.command.size() >= 2 && e.command[1] != 0xC0) gpoLast = e.command[1] == 0xA8;
        // Tag 80 wraps plain values in other answers too, GENERATE AC among them, hence the test
        // on gpoLast.
        if (!data.empty() && data[0] == 0x80 && gpoLast && findTlv(data, 0x80, v) &&
            v.size() >= 2) {
            sda = (v[0] & 0x40) != 0;
        }
        // Applications offered: directory entries and application FCIs.
        forEachTlv(data, 0, data.size(), [&](uint32_t tag, size_t pos, size_t len) {
            Bytes inner(data.begin() + static_cast<long>(pos),
                        data.begin() + static_cast<long>(pos + len));
            if (tag == 0x70) {
                // Record 70 holds entries 61, each with an AID in 4F and a label in 50. The label
                // is kept only for the application that was selected.
                forEachTlv(inner, 0, inner.size(), [&](uint32_t t2, size_t p2, size_t l2) {
                    if (t2 != 0x61) return;
                    Bytes entry(inner.begin() + static_cast<long>(p2),
                                inner.begin() + static_cast<long>(p2 + l2));
                    Bytes aid, label;
                    if (findTlv(entry, 0x4F, aid)) {
                        apps.insert(aid);
                        if (aid == call.selectedAid && findTlv(entry, 0x50, label)) {
                            f.appLabel.assign(label.begin(), label.end());
                        }
                    }
                });
            }
            if (tag == 0x6F) {
                Bytes name, label;
                if (findTlv(inner, 0x84, name) && name != kPseName) {
                    Bytes ddf;
                    // An FCI with tag 88 describes a directory and is not counted as an
                    // application.
                    if (!findTlv(inner, 0x88, ddf)) apps.insert(name);
                    if (name == call.selectedAid && findTlv(inner, 0x50, label)) {
                        f.appLabel.assign(label.begin(), label.end());
                    }
                }
            }
        });
        if (e.command.size() > 5 && e.command[1] == 0xA8) {
            const Bytes d = commandData(e.command);
            if (d.size() >= 2 && d[0] == 0x83) {
                const Bytes sent(d.begin() + 2, d.end());
                if (f.date.empty()) {
                    const Bytes date = dolValue(pdol, sent, 0x9A);
                    // Tag 9A is YYMMDD in three BCD bytes; 20 in front gives the eight digits
                    // YYYYMMDD that --date takes too.
                    if (date.size() == 3) f.date = "20" + hexCompact(date);
                }
                if (f.country.empty()) {
                    const Bytes c = dolValue(pdol, sent, 0x9F1A);
                    // The two bytes hold a three-digit code behind a leading zero: 00 76 becomes
                    // "076".
                    if (c.size() == 2) f.country = hexCompact(c).substr(1);
                }
                if (f.unpredictable.empty()) {
                    const Bytes un = dolValue(pdol, sent, 0x9F37);
                    if (un.size() == 4) f.unpredictable = hexCompact(un);
                }
            }
        }
        if (e.command.size() > 5 && e.command[1] == 0xAE) {
            const Bytes sent = commandData(e.command);
            if (f.date.empty()) {
                const Bytes date = dolValue(cdol1, sent, 0x9A);
                if (date.size() == 3) f.date = "20" + hexCompact(date);
            }
            if (f.country.empty()) {
                const Bytes c = dolValue(cdol1, sent, 0x9F1A);
                if (c.size() == 2) f.country = hexCompact(c).substr(1);
            }
            if (f.unpredictable.empty()) {
                const Bytes un = dolValue(cdol1, sent, 0x9F37);
                if (un.size() == 4) f.unpredictable = hexCompact(un);
            }
        }
    }
    const auto &ex = call.slots[0].exchanges;
    for (size_t i = 0; i < ex.size(); ++i) {
        const Bytes &c = ex[i].command;
        // Only a SELECT by name for the first occurrence passes, 00 A4 04 00 with a length and at
        // least one byte of name.
        if (c.size() < 6 || c[1] != 0xA4 || c[2] != 0x04 || c[3] != 0x00) continue;
        const Bytes name = commandData(c);
        if (name.empty() || name == kPseName) continue;
        // The FCI comes with the answer, or by the GET RESPONSE after it.
        Bytes fci = dataOf(ex[i]);
        if (fci.empty() && i + 1 < ex.size() && ex[i + 1].command.size() >= 2 &&
            ex[i + 1].command[1] == 0xC0) {
            fci = dataOf(ex[i + 1]);
        }
        Bytes v;
        if (findTlv(fci, 0x88, v)) continue;  // a directory
        bool known = false;
        // A name is listed once, at the place where it was first tried; one the card refused is
        // listed too, since the terminal had it in its table.
        for (const auto &s : f.selected) known = known || s.first == name;
        if (known) continue;
        std::string label;
        if (findTlv(fci, 0x50, v)) label.assign(v.begin(), v.end());
        f.selected.emplace_back(name, label);
    }
    dynamicAuthenticationFacts(call, pdol, cdol1, f);
    // A date of three zero bytes is no date; clearing it makes writeCards ask the user for one.
    if (f.date == "20000000") f.date.clear();
    f.applications = static_cast<int>(apps.size());
    for (const std::string &line : call.lines) {
        if (line.rfind("*** CAPK ausente", 0) == 0) f.caKeyMissingInField = true;
    }
    // A key is named only where the card supports static authentication or a dynamic method is
    // set. Its name is the first five bytes of the AID and the one-byte index from tag 8F, with a
    // blank between them that iniFragment takes out.
    if ((sda || !f.odaMethods.empty()) && caIndex.size() == 1 && call.selectedAid.size() >= 5 &&
        !f.caKeyMissingInField) {
        f.caKeys.push_back(
            hexCompact(Bytes(call.selectedAid.begin(), call.selectedAid.begin() + 5)) + " " +
            hexCompact(caIndex));
    }
    return f;
}

// Returns 0 when the cards were written and 1 otherwise; directories finished before a failure
// stay.
int writeCards(std::istream &in, const std::string &traceName, const std::string &dir,
               std::FILE *out) {
    namespace fs = std::filesystem;
    std::vector<TraceCall> calls = readCalls(in);
    // A trace written with [Debug] CardData=clear says so before its calls.
    bool clearCardData = false;
    for (const TraceCall &c : calls) {
        for (const std::string &l : c.lines) {
            clearCardData = clearCardData || l.rfind(kClearCardDataLine, 0) == 0;
        }
    }
    size_t exchanges = 0;
    for (const TraceCall &c : calls) {
        exchanges += c.slots[0].exchanges.size() + c.slots[1].exchanges.size();
    }
    if (exchanges == 0) {
        std::fprintf(out, "%s: no card exchange in this trace: nothing to turn into cards\n",
                     traceName.c_str());
        for (const TraceCall &c : calls) {
            for (const std::string &g : c.gaps) std::fprintf(out, "  %s\n", g.c_str());
        }
        return 1;
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        std::fprintf(out, "cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
        return 1;
    }
    const std::string shownName = fs::path(traceName).filename().string();
    int n = 0;
    for (const TraceCall &call : calls) {
        const bool customer = call.slots[0].used();
        const bool sam = call.slots[1].used();
        // Calls without card traffic get no directory and no number, so the numbers run on without
        // holes. Two digits keep names like 01-PP_iGetCard in trace order, up to 99, when
        // replayDir sorts them.
        if (!customer && !sam) continue;
        char name[96];
        std::snprintf(name, sizeof name, "%02d-%s", ++n, call.name.c_str());
        const fs::path d = fs::path(dir) / name;
        fs::create_directories(d, ec);
        // A copy is unmasked, so that call keeps its exchanges and lines as the trace had them.
        TraceCall replayed = call;
        const bool maskedCard = unmaskExchanges(replayed.slots[0].exchanges);
        const bool maskedSam = unmaskExchanges(replayed.slots[1].exchanges);
        CallFacts facts = callFacts(replayed);
        std::vector<std::string> notes;
        if (maskedCard || maskedSam) {
            notes.push_back(
                "the trace masks the card data: the replayed card holds a made-up card number of "
                "the same length (the first six and last four digits kept, a valid check digit) "
                "and the names as masked");
            if (!facts.caKeys.empty()) {
                notes.push_back(
                    "static data authentication signs the card's own data: with the data masked "
                    "it fails in the replay where it may have passed in the field");
            }
            if (sam) {
                notes.push_back(
                    "the SAM's commands carry data derived from the card number: those the "
                    "masking hid differ in the replay");
            }
            notes.push_back("for an exact replay, trace in the lab with [Debug] CardData=clear");
        }
        bool ok = !ec;
        // ok stops the loop and, by short circuit, the writes after it, so one failure leaves the
        // rest unwritten and ends in the message below.
        for (int slot = 0; slot < 2 && ok; ++slot) {
            const SlotSession &s = call.slots[slot];
            if (!s.used()) continue;
            const std::string base = slot == 0 ? "customer" : "sam";
            ok = writeFile(d / (base + ".txt"),
                           sessionText(call, replayed.slots[slot], slot, shownName));
            std::string card = "{\"type\": \"replay\", ";
            if (!s.atr.empty()) card += "\"atr\": \"" + hexCompact(s.atr) + "\", ";
            card += "\"session\": \"" + base + ".txt\"}\n";
            ok = ok && writeFile(d / (base + ".json"), card);
            if (s.atr.empty()) notes.push_back(base + ": no answer to reset in the trace");
        }
        const std::string ini = iniFragment(call, facts, notes);
        ok = ok && writeFile(d / "script.json", scriptJson(call, facts, sam));
        ok = ok && writeFile(d / "padrix.ini", ini);
        std::string lines;
        for (const std::string &l : call.lines) lines += l + "\n";
        if (call.lastLineCut && !lines.empty()) lines.pop_back();  // keep the cut a cut
        ok = ok && writeFile(d / "trace.log", lines);
        ok = ok && writeFile(d / "call.json",
                             callJson(call, facts, customer, sam, shownName, clearCardData));
        if (!ok) {
            std::fprintf(out, "cannot write the files in %s\n", d.string().c_str());
            return 1;
        }
        if (facts.date.empty()) {
            notes.push_back(
                "no transaction date in the data sent to the card: give one with "
                "padrix replay --date YYYYMMDD");
        }
        if (call.verifies > 0) {
            notes.push_back(std::to_string(call.verifies) + " PIN entr" +
                            (call.verifies == 1 ? "y" : "ies") +
                            ": the script types the placeholder PIN " + kPlaceholderPin);
        }
        std::fprintf(
            out, "%s: %s, lines %zu-%s, %s\n", d.string().c_str(), call.name.c_str(),
            call.entryLine, call.exitLine != 0 ? std::to_string(call.exitLine).c_str() : "(cut)",
            call.hasResult
                ? (resultName(call.result) + " (" + std::to_string(call.result) + ")").c_str()
                : "no result");
        std::fprintf(out, "  card: %zu exchanges%s; SAM: %zu exchanges%s\n",
                     call.slots[0].exchanges.size(), customer ? " (customer.json)" : "",
                     call.slots[1].exchanges.size(), sam ? " (sam.json)" : "");
        if (!facts.date.empty()) std::fprintf(out, "  transaction date %s\n", facts.date.c_str());
        for (const std::string &g : call.gaps) std::fprintf(out, "  gap: %s\n", g.c_str());
        for (const std::string &note : notes) std::fprintf(out, "  note: %s\n", note.c_str());
    }
    return 0;
}

}  // namespace tracelog
