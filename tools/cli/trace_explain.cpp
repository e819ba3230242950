// The trace log explained event by event.

#include "trace_explain.h"

#include <cstring>

namespace tracelog {

namespace {

// One row of a lookup table: the beginning of a log text and the English reading of it. Rows hold
// pointers to string literals, so nothing is owned or freed.
struct Known {
    const char *start;  // the line begins with this
    const char *meaning;
};

// Matched through lookup() against the text of a finding line, so the left column must keep the
// log's own spelling, in whichever language it is written. A finding with no row here is still
// reported, just without its "meaning" item.
constexpr Known kFindings[] = {
    {"SDA not supported",
     "the card's AIP does not announce SDA: offline data authentication not performed"},
    {"CAPKIdx ausente", "the card gives no CA public key index (8F)"},
    {"CAPKIdx invalido", "the CA public key index (8F) is not one byte"},
    {"IssPKCert ausente", "the card gives no issuer public key certificate (90)"},
    {"IssPKExp ausente", "the card gives no issuer public key exponent (9F32)"},
    {"Tam. IssPKExp invalido", "the issuer public key exponent has a wrong length"},
    {"SSAppData ausente", "the card gives no signed static application data (93)"},
    {"CAPK ausente",
     "the CA public key of this RID and index is not in PADRIX.INI: static data authentication "
     "fails"},
    {"tam. IssPKCert <> tam. CAPKMod",
     "the issuer certificate's length differs from the CA key's modulus (numbers: certificate, "
     "modulus)"},
    {"1o RSA falhou", "recovering the issuer certificate with the CA key failed"},
    {"1o Certificado invalido",
     "the recovered issuer certificate has a wrong header, format or trailer (wrong CA key?)"},
    {"Tam. IssPK invalido", "the issuer public key is longer than 248 bytes"},
    {"IssPKRem ausente", "the issuer public key remainder (92) is needed but absent"},
    {"Tam. IssPKRem invalido", "the issuer public key remainder (92) has the wrong length"},
    {"Algoritmo hash invalido", "the certificate's hash algorithm is not SHA-1"},
    {"1o hash invalido", "the issuer certificate's hash does not match"},
    {"PAN invalido no certificado",
     "the issuer identifier in the certificate has fewer than three digits"},
    {"PAN no certificado nao bate",
     "the issuer identifier in the certificate does not match the PAN"},
    {"Val. invalida no certificado", "the certificate's expiry date is not in BCD"},
    {"Certificado expirado", "the issuer certificate expired before the transaction date"},
    {"Issuer Public Key Algorithm Indicator invalido", "the issuer key's algorithm is not RSA"},
    {"Tam. SSAppData invalido",
     "the signed static application data's length differs from the issuer key's"},
    {"2o RSA falhou", "recovering the signed static data with the issuer key failed"},
    {"2o Certificado invalido",
     "the recovered signed static data have a wrong header, format or trailer"},
    {"Constructed Data Object no SDA Tag List", "the SDA tag list names a constructed tag"},
    {"SDA Tag List invalido", "the SDA tag list ends inside a two-byte tag"},
    {"SDA Tag List com tag desconhecida", "the SDA tag list names a tag the card did not give"},
    {"2o hash invalido",
     "the signed static data's hash does not match: the card's records differ from what the "
     "issuer signed"},
    {"Transacao negada pelo terminal",
     "declined by the terminal: a TVR bit is also set in the issuer or terminal action code - "
     "denial; GENERATE AC asks for an AAC"},
    {"ICC and terminal have different application versions", "TVR byte 2 bit 80 set"},
    {"Expired application", "TVR byte 2 bit 40 set"},
    {"Application not effective", "TVR byte 2 bit 20 set"},
    {"Requested service not allowed for card product", "TVR byte 2 bit 10 set"},
};

// Same scheme for heading lines. The meaning is put in brackets after the heading; a heading
// without a row is shown bare. The "EMV: " prefix has a second use in feed(), which takes the
// current step's name from it.
constexpr Known kHeadings[] = {
    {"Cartao EMV detectado", "EMV card detected: the EMV kernel takes the card"},
    {"Aplicacao selecionada", "application selected"},
    {"EMV: Get Processing Options", "step: initiate application processing"},
    {"EMV: Read Application Data", "step: read application data"},
    {"EMV: Offline Data Authentication", "step: offline data authentication"},
    {"EMV: Processing Restrictions", "step: processing restrictions"},
    {"EMV: Cardholder Verification", "step: cardholder verification"},
    {"EMV: Terminal Action Analisys", "step: terminal action analysis"},
};

// A linear search by prefix, so a log line may carry more text after the known part. The first
// matching row wins: a row whose text extends another row's text would have to stand before it.
// Returns null when nothing matches, and both callers test for that.
const char *lookup(const Known *table, size_t n, const std::string &text) {
    for (size_t i = 0; i < n; ++i) {
        if (text.compare(0, std::strlen(table[i].start), table[i].start) == 0) {
            return table[i].meaning;
        }
    }
    return nullptr;
}

// Walks the interface bytes of an answer to reset to find where the historical bytes begin, adding
// its results to `items` and returning the summary text. Example: with 3B 65 the high nibble 6
// announces two interface bytes (TB1, TC1), so pos goes from 2 to 4, and the low nibble 5 asks for
// bytes 4 to 8; the protocol stays T=0 because no TD byte came.
std::string atrSummary(const Bytes &atr, std::vector<Item> &items) {
    // The size test comes first: it protects the reads of atr[0] here and atr[1] below.
    if (atr.size() < 2 || (atr[0] != 0x3B && atr[0] != 0x3F)) {
        items.push_back({"problem", "not an answer to reset (TS is neither 3B nor 3F)", {}});
        return "answer to reset " + hexText(atr);
    }
    // Index 0 is TS and index 1 is T0, so interface bytes can start at 2.
    size_t pos = 2;
    uint8_t indicator = atr[1] & 0xF0;
    int protocol = 0;
    // One round for each group of interface bytes. Bits 10, 20 and 40 announce TA, TB and TC,
    // which are skipped without being read; bit 80 announces a TD byte, whose high nibble
    // describes the next group.
    for (;;) {
        for (uint8_t bit = 0x10; bit <= 0x40; bit = static_cast<uint8_t>(bit << 1)) {
            if ((indicator & bit) != 0) ++pos;
        }
        // The bounds test keeps a cut answer from being read past its end. Since pos grows
        // whenever the loop goes on, it also guarantees that the loop ends.
        if ((indicator & 0x80) == 0 || pos >= atr.size()) break;
        // A later TD replaces the protocol of an earlier one, so the value shown is that of the
        // last TD read; without a TD it stays 0.
        protocol = atr[pos] & 0x0F;
        indicator = atr[pos] & 0xF0;
        ++pos;
    }
    // The low nibble of T0 gives the number of historical bytes, 0 to 15.
    const size_t k = atr[1] & 0x0F;
    items.push_back({"protocol", "T=" + std::to_string(protocol), {}});
    // Bytes left over after the historical ones are accepted, as a check byte (TCK) may follow
    // them.
    if (pos + k <= atr.size()) {
        Bytes hist(atr.begin() + static_cast<long>(pos), atr.begin() + static_cast<long>(pos + k));
        items.push_back({"historical bytes", std::to_string(k) + ": " + hexText(hist), {}});
        if (k == 15) items.push_back({"kind", "15 historical bytes: a purse SAM", {}});
    } else {
        items.push_back({"problem", "shorter than its historical bytes", {}});
    }
    return "answer to reset " + hexText(atr) + " (T=" + std::to_string(protocol) + ")";
}

// A hex dump for the reader: very long data are shown by their start.
constexpr size_t kShownBytesMax = 512;
// Up to 512 bytes are shown whole. For 600 bytes the reader gets the first 512, then " ... (600
// bytes)", so the true length is never lost.
std::string shownHex(const Bytes &b) {
    if (b.size() <= kShownBytesMax) return hexText(b);
    return hexText(b, 0, kShownBytesMax) + " ... (" + std::to_string(b.size()) + " bytes)";
}

// "SAM " is padded to the width of "card" so that the command names line up in the text output.
std::string slotName(long slot) {
    return slot == 0 ? "card" : slot == 1 ? "SAM " : "slot " + std::to_string(slot);
}

}  // namespace

// Counts an event once if it has a problem, however many causes the text joins. Events that should
// count as damaged or incomplete must pass through here and not go straight to sink_.
void Explainer::emit(Event e) {
    if (!e.problem.empty()) ++damaged_;
    sink_(e);
}

// Reports an exchange that will not get its answer. It does nothing when none is pending, so
// finish() can call it unconditionally. The cut exchange is not added to exchangeCount_, and
// context_ stays as the last complete exchange left it.
void Explainer::closeExchange(const char *why) {
    if (!exchangePending_) return;
    exchangePending_ = false;
    Event e{exchangeLine_, "gap", "exchange with the " + slotName(slot_) + " incomplete", why, {}};
    if (haveCmd_) {
        CommandInfo info = describeCommand(slot_, cmd_.bytes, context_);
        e.summary += ": " + info.name + " without its answer";
        e.items.push_back({"command", shownHex(cmd_.bytes), {}});
        // The event's own problem field already holds `why`, so damage in the Cmd line goes into
        // an item instead.
        if (!cmd_.problem.empty()) {
            e.items.push_back(
                {"problem", "line " + std::to_string(cmd_.number) + ": " + cmd_.problem, {}});
        }
    }
    haveCmd_ = false;
    emit(std::move(e));
}

// Joins the stored Cmd line with its Rsp line into one event, then records what later exchanges
// and endCall() need. feed() calls it only when an exchange is pending and its Cmd line has been
// stored.
void Explainer::exchange(const Line &rsp) {
    const Bytes &cmd = cmd_.bytes;
    // The command must be described before the answer is decoded: tlvTree() below gets context_ by
    // non-const reference, and this command has to be read with what earlier exchanges taught.
    CommandInfo info = describeCommand(slot_, cmd, context_);
    Event e{exchangeLine_, "exchange", slotName(slot_) + "  " + info.name, "", {}};
    if (!cmd_.problem.empty())
        e.problem = "line " + std::to_string(cmd_.number) + ": " + cmd_.problem;
    if (!rsp.problem.empty()) {
        if (!e.problem.empty()) e.problem += "; ";
        e.problem += "line " + std::to_string(rsp.number) + ": " + rsp.problem;
    }
    // Only info.items is moved away; info.kind and info.name are still needed further down.
    e.items.push_back({"command", shownHex(cmd), std::move(info.items)});
    const Bytes &r = rsp.bytes;
    std::string status;
    if (r.size() < 2) {
        e.items.push_back({"answer", shownHex(r), {{"problem", "no status word", {}}}});
        status = "no status word";
    } else {
        // The status word is the last two bytes. For 6F 02 84 00 90 00 it is 90 00, and the four
        // bytes before it are the data.
        const uint8_t sw1 = r[r.size() - 2], sw2 = r[r.size() - 1];
        Bytes data(r.begin(), r.end() - 2);
        char sw[8];
        std::snprintf(sw, sizeof sw, "%02X %02X", sw1, sw2);
        status = std::string(sw) + " " + statusMeaning(sw1, sw2);
        Item st{"status", status, {}};
        // The library result is given for the customer card (slot 0) only. The class byte cmd[0]
        // picks the mapping, hence the test for an empty command.
        if (slot_ == 0 && !cmd.empty()) {
            const std::string mapped =
                cmd[0] == 0xA0 ? purseStatusResult(sw1, sw2) : emvStatusResult(sw1, sw2);
            if (!mapped.empty()) st.items.push_back({"library result", mapped, {}});
        }
        if (!data.empty()) {
            // GET RESPONSE brings the data of the command before it, so they are decoded as that
            // command's answer. If GENERATE AC is followed by GET RESPONSE, tag 80 is read with
            // the GENERATE AC meaning.
            const Command ctx = info.kind == Command::GetResponse ? context_.last : info.kind;
            Item answer{"answer data", std::to_string(data.size()) + " bytes", {}};
            answer.items = tlvTree(data, ctx, context_);
            // An empty tree means that the data are not BER-TLV; they are then shown as plain hex.
            if (answer.items.empty()) answer.value = shownHex(data);
            e.items.push_back(std::move(answer));
            call_.lastAnswer = data;
        }
        e.items.push_back(std::move(st));
        // GET RESPONSE does not replace the recorded command, so endCall() still sees GenerateAc
        // when the card's answer was fetched in a second exchange.
        if (info.kind != Command::GetResponse) call_.lastCommand = info.kind;
    }
    // Must come after tlvTree(), which needed the previous value to decode a GET RESPONSE. Several
    // GET RESPONSE in a row keep pointing to the same original command.
    if (info.kind != Command::GetResponse) context_.last = info.kind;
    if (info.kind == Command::Select) context_.afterArqc = false;
    // The top two bits of P1 (cmd[2]) hold the cryptogram type asked for. P1 = 80 gives 80, an
    // ARQC, and sets the flag; 40 (TC) and 00 (AAC) clear it.
    if (info.kind == Command::GenerateAc)
        context_.afterArqc = cmd.size() > 2 && (cmd[2] & 0xC0) == 0x80;
    std::string name = info.name;
    // Uses lastName_ before the next line can change it, giving for example "GET RESPONSE for
    // SELECT ...".
    if (info.kind == Command::GetResponse && !lastName_.empty()) name += " for " + lastName_;
    if (info.kind != Command::GetResponse) lastName_ = info.name;
    call_.lastExchange =
        "line " + std::to_string(exchangeLine_) + ": " + name + ", answered " + status;
    ++exchangeCount_;
    exchangePending_ = false;
    haveCmd_ = false;
    emit(std::move(e));
}

// Turns a named hex line that is neither ATR, Cmd nor Rsp into an event. An unknown name keeps the
// default summary of name and bytes. CVM Results and TVR are also stored in call_, so that
// endCall() can repeat them.
void Explainer::dump(const Line &line) {
    Event e{line.number, "dump", line.name + " " + shownHex(line.bytes), line.problem, {}};
    const std::string &n = line.name;
    if (n == "AID") {
        e.summary = "selected application " + hexCompact(line.bytes);
    } else if (n == "CVM Results") {
        e.summary = "CVM Results " + hexText(line.bytes);
        e.items = explainCvmResults(line.bytes);
        call_.cvm = line.bytes;
    } else if (n == "TVR") {
        e.summary = "TVR " + hexText(line.bytes) + " before terminal action analysis";
        e.items = explainTvr(line.bytes);
        call_.tvr = line.bytes;
    } else if (n == "IACden") {
        e.summary = "Issuer Action Code - Denial " + hexText(line.bytes);
        // An action code has the same bit layout as the TVR, so the same reading serves both.
        e.items = explainTvr(line.bytes);
        // The comparison needs a TVR dump earlier in the same call, and both values must be five
        // bytes long; otherwise the item is left out.
        if (call_.tvr.size() == 5 && line.bytes.size() == 5) {
            Bytes both(5);
            bool any = false;
            for (size_t i = 0; i < 5; ++i) {
                // A bit set in both values is a reason for denial. TVR 80 00 00 80 00 with denial
                // code 00 00 00 80 00 gives 00 00 00 80 00, and only that bit is then explained.
                both[i] = call_.tvr[i] & line.bytes[i];
                any = any || both[i] != 0;
            }
            Item m{"TVR bits also in this denial code", any ? hexText(both) : "none", {}};
            if (any) m.items = explainTvr(both);
            e.items.push_back(std::move(m));
        }
    } else {
        e.kind = "dump";
    }
    emit(std::move(e));
}

// Closes a call with its result and a digest of what was recorded since it began. Fields that were
// never filled are left out, so an exit line without an entry line still gives an event.
void Explainer::endCall(const Line &line) {
    const long result = line.numbers.empty() ? 0 : line.numbers.front();
    Event e{line.number, "end", "", line.problem, {}};
    if (line.numbers.empty()) {
        e.summary = line.name + " ended, its result not in the trace";
    } else {
        e.summary =
            line.name + " ended: " + resultName(result) + " (" + std::to_string(result) + ")";
        e.items.push_back({"result", resultName(result) + " (" + std::to_string(result) + ")", {}});
    }
    if (call_.open && call_.name != line.name) {
        e.items.push_back({"note", "the entry line named " + call_.name, {}});
    }
    if (!call_.step.empty()) e.items.push_back({"last step", call_.step, {}});
    if (!call_.findings.empty()) e.items.push_back({"last finding", call_.findings.back(), {}});
    if (!call_.lastExchange.empty()) e.items.push_back({"last exchange", call_.lastExchange, {}});
    if (!call_.tvr.empty()) e.items.push_back({"TVR", hexText(call_.tvr), explainTvr(call_.tvr)});
    if (!call_.cvm.empty()) e.items.push_back({"CVM Results", hexText(call_.cvm), {}});
    std::string why;
    // Only the last finding is tested, and only its beginning: rfind() with position 0 is a
    // "starts with" test.
    const bool deniedByTerminal =
        !call_.findings.empty() && call_.findings.back().rfind("Transacao negada", 0) == 0;
    // The order of these cases matters. After a denial by the terminal a GENERATE AC may still be
    // sent, so both -51 cases can hold at once; the terminal's denial has to be tested first or
    // the card would be named as the one that declined. Other non-zero results just point to the
    // last exchange.
    if (result == 0 && call_.lastCommand == Command::GenerateAc) {
        why = "the card was asked for an online authorisation (ARQC) and its data were reported";
    } else if (result == -51 && deniedByTerminal) {
        why = "terminal action analysis declined (see the TVR bits in the denial code)";
    } else if (result == -51 && call_.lastCommand == Command::GenerateAc) {
        why = "the card declined: its GENERATE AC answer is not an ARQC";
    } else if (result != 0 && !call_.lastExchange.empty()) {
        why = "after " + call_.lastExchange;
    }
    if (!why.empty()) e.items.push_back({"why", why, {}});
    // Cleared only after the items above have been built from it, so that nothing from this call
    // shows up in the next one.
    call_ = Call{};
    emit(std::move(e));
}

// The state machine, fed one line at a time in log order. Multi-line records (EXCHANGE, Cmd, Rsp
// and POWER ON, ATR) are held in the pending fields until they are complete. Records broken off by
// this line are reported first, then the line itself is handled.
void Explainer::feed(const Line &line) {
    // Counts lines with a recognised form. finish() uses a count of zero to say that the file is
    // no trace log.
    if (line.kind != LineKind::Blank && line.kind != LineKind::Binary &&
        line.kind != LineKind::Text) {
        ++traceLines_;
    }
    const bool isCmd = line.kind == LineKind::Hex && line.name == "Cmd";
    const bool isRsp = line.kind == LineKind::Hex && line.name == "Rsp";
    // While an exchange is pending, the one acceptable line is Cmd if none is stored yet,
    // otherwise Rsp. Anything else closes it, even a blank line. With two Cmd lines in a row, the
    // first ends as a gap and the second is then reported as standing outside an exchange.
    if (exchangePending_ && !((isCmd && !haveCmd_) || (isRsp && haveCmd_))) {
        closeExchange("the exchange line is not followed by its Cmd and Rsp lines");
    }
    // The ATR line must come directly after POWER ON. When it does, the flag is left set here,
    // because the ATR case below still needs it to choose the line number.
    if (powerPending_ && !(line.kind == LineKind::Hex && line.name == "ATR")) {
        powerPending_ = false;
        emit({powerLine_, "gap", "POWER ON without its ATR line", "no ATR line follows", {}});
    }

    const Line &l = line;

    switch (l.kind) {
        case LineKind::Blank:
            return;
        case LineKind::Binary:
            emit({l.number, "damaged", "binary data", l.problem, {}});
            return;
        case LineKind::CallEntry:
            // An entry line while a call is open means that the earlier call never logged its
            // exit. This must be reported before call_ is overwritten.
            if (call_.open) {
                emit({call_.line,
                      "gap",
                      call_.name + " has no exit line",
                      "the next call begins at line " + std::to_string(l.number) +
                          ": the trace of this call is cut",
                      {}});
            }
            call_ = Call{};
            call_.open = true;
            call_.name = l.name;
            call_.line = l.number;
            // Data object lists learnt in an earlier call must not be used to read this call's
            // commands, as they may come from another card.
            context_ = DecodeContext{};
            ++calls_;
            emit({l.number, "call", l.name + " begins", l.problem, {}});
            return;
        case LineKind::CallExit:
            endCall(l);
            return;
        case LineKind::PowerOn:
            // No event yet: it is sent together with the ATR, or as a gap if none comes.
            powerPending_ = true;
            powerLine_ = l.number;
            return;
        case LineKind::Exchange:
            exchangePending_ = true;
            exchangeLine_ = l.number;
            slot_ = l.numbers.empty() ? 0 : l.numbers.front();
            haveCmd_ = false;
            // Damage in the EXCHANGE line is sent at once as an event of its own, since exchange()
            // reports only the problems of the Cmd and Rsp lines.
            if (!l.problem.empty()) emit({l.number, "damaged", "exchange line", l.problem, {}});
            return;
        case LineKind::Hex:
            if (l.name == "ATR") {
                std::vector<Item> items;
                std::string s = atrSummary(l.bytes, items);
                // The event takes the line of the POWER ON when there was one, otherwise that of
                // the ATR itself.
                emit({powerPending_ ? powerLine_ : l.number, "power", "power on: " + s, l.problem,
                      std::move(items)});
                powerPending_ = false;
                return;
            }
            if (isCmd && exchangePending_ && !haveCmd_) {
                // A copy is needed: explainStream() reads each line into the same Line object, so
                // a reference would show the Rsp line by the time exchange() runs.
                cmd_ = l;
                haveCmd_ = true;
                return;
            }
            if (isRsp && exchangePending_ && haveCmd_) {
                exchange(l);
                return;
            }
            // Reached when the line does not fit the pending state, for instance an Rsp without
            // its Cmd.
            if (isCmd || isRsp) {
                emit({l.number,
                      "damaged",
                      l.name + " line outside an exchange " + shownHex(l.bytes),
                      l.problem.empty() ? "no EXCHANGE line before it" : l.problem,
                      {}});
                return;
            }
            dump(l);
            return;
        case LineKind::Heading: {
            const char *m = lookup(kHeadings, std::size(kHeadings), l.name);
            // Strips the five characters of "EMV: ", so "EMV: Read Application Data" becomes the
            // step "Read Application Data". Other headings leave the step unchanged.
            if (l.name.rfind("EMV: ", 0) == 0) call_.step = l.name.substr(5);
            emit({l.number,
                  "step",
                  "-- " + l.name + (m ? "  (" + std::string(m) + ")" : ""),
                  l.problem,
                  {}});
            return;
        }
        case LineKind::Finding: {
            const char *m = lookup(kFindings, std::size(kFindings), l.name);
            Event e{l.number, "finding", "*** " + l.name, l.problem, {}};
            if (m != nullptr) e.items.push_back({"meaning", m, {}});
            // Figures logged with the finding follow its meaning in their logged order, such as
            // certificate length and then modulus length.
            for (long n : l.numbers) e.items.push_back({"number", std::to_string(n), {}});
            // The original text is kept, not the English meaning, because endCall() looks for its
            // Portuguese beginning.
            call_.findings.push_back(l.name);
            emit(std::move(e));
            return;
        }
        case LineKind::Text:
            // The problem field is never empty here, so an unrecognised line counts as damaged.
            // Only its first 200 characters are shown.
            emit({l.number,
                  "text",
                  l.name.substr(0, 200),
                  l.problem.empty() ? "not a line the library writes" : l.problem,
                  {}});
            return;
    }
}

// Reports what is still open, then sends the summary. To be called once, after the last feed();
// the gaps must go out first because the summary quotes damaged_.
void Explainer::finish(size_t lines, size_t bytes) {
    closeExchange("the trace ends inside the exchange");
    if (powerPending_) {
        powerPending_ = false;
        emit({powerLine_, "gap", "POWER ON without its ATR line", "the trace ends", {}});
    }
    if (call_.open) {
        emit({call_.line,
              "gap",
              call_.name + " has no exit line",
              "the trace ends inside this call (after line " + std::to_string(lines) +
                  "): cut or still running",
              {}});
        call_ = Call{};
    }
    Event e{0, "summary", "", "", {}};
    // An empty file is tested first, as it has no trace lines either and would otherwise get the
    // second message.
    if (bytes == 0) {
        e.summary = "empty file: no trace lines";
        e.problem = "the file is empty";
    } else if (traceLines_ == 0) {
        e.summary = "no trace line in " + std::to_string(lines) + " lines (" +
                    std::to_string(bytes) + " bytes): this does not look like a padrix trace log";
        e.problem = "not a trace log";
    } else {
        e.summary = std::to_string(lines) + " lines, " + std::to_string(calls_) + " calls, " +
                    std::to_string(exchangeCount_) + " card exchanges, " +
                    std::to_string(damaged_) + " damaged or incomplete";
    }
    // Goes straight to the sink, not through emit(): the summary's own problem must not raise
    // damaged_ after the figure has been written into the text.
    sink_(e);
}

// ------------------------------------------------------------ rendering

namespace {

// Prints the tree depth first, two more columns for each level. Depth 0 starts at column 8, under
// the summary text, which follows a six-digit line number and two spaces.
void textItems(const std::vector<Item> &items, int depth, std::FILE *out) {
    for (const Item &i : items) {
        std::fprintf(out, "%*s%s%s%s\n", 8 + 2 * depth, "", i.label.c_str(),
                     i.value.empty() ? "" : ": ", i.value.c_str());
        textItems(i.items, depth + 1, out);
    }
}

// Appends an array to `s`, calling itself for nested pieces. "value" is written even when empty,
// while "items" is left out when there are none, so a reader of the JSON must treat it as
// optional.
void jsonItems(const std::vector<Item> &items, std::string &s) {
    s += '[';
    for (size_t n = 0; n < items.size(); ++n) {
        if (n != 0) s += ',';
        s +=
            "{\"label\":" + jsonString(items[n].label) + ",\"value\":" + jsonString(items[n].value);
        if (!items[n].items.empty()) {
            s += ",\"items\":";
            jsonItems(items[n].items, s);
        }
        s += '}';
    }
    s += ']';
}

}  // namespace

std::string jsonString(const std::string &s) {
    std::string out = "\"";
    // The unsigned type matters: with a signed char, bytes from 80 up would be negative, and would
    // be printed by %04X with more than four digits.
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    // Six characters and the terminating zero need seven bytes, so eight are
                    // enough.
                    char b[8];
                    std::snprintf(b, sizeof b, "\\u%04X", c);
                    out += b;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    return out + "\"";
}

void renderText(const Event &e, std::FILE *out) {
    // The summary belongs to no line, so it is printed without a line number; its problem and
    // items are not printed.
    if (e.kind == "summary") {
        std::fprintf(out, "\n%s\n", e.summary.c_str());
        return;
    }
    const bool major = e.kind == "call" || e.kind == "end";
    if (major) std::fprintf(out, "\n");
    // "!! " marks damaged and gap events in the summary itself; for other kinds a problem shows
    // only in the line below.
    std::fprintf(out, "%6zu  %s%s\n", e.line, e.kind == "damaged" || e.kind == "gap" ? "!! " : "",
                 e.summary.c_str());
    if (!e.problem.empty()) std::fprintf(out, "        !! %s\n", e.problem.c_str());
    textItems(e.items, 0, out);
}

// Builds the whole object before writing it. Empty "problem" and "items" are left out. Line breaks
// and zero bytes inside texts are escaped by jsonString(), so the object stays on one line and
// fputs() does not stop early.
void renderJson(const Event &e, std::FILE *out) {
    std::string s = "{\"line\":" + std::to_string(e.line) + ",\"kind\":" + jsonString(e.kind) +
                    ",\"summary\":" + jsonString(e.summary);
    if (!e.problem.empty()) s += ",\"problem\":" + jsonString(e.problem);
    if (!e.items.empty()) {
        s += ",\"items\":";
        jsonItems(e.items, s);
    }
    s += "}\n";
    std::fputs(s.c_str(), out);
}

ExplainCounts explainStream(std::istream &in, const Explainer::Sink &sink) {
    Explainer ex(sink);
    LineReader reader(in);
    Line line;
    while (reader.next(line)) ex.feed(line);
    // Must run before the counts are read, since the gaps it reports at the end of the file still
    // add to damaged().
    ex.finish(reader.lines(), reader.bytes());
    return {reader.lines(), ex.calls(), ex.exchanges(), ex.damaged()};
}

}  // namespace tracelog
