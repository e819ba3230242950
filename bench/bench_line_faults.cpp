// The money path and the line check on a noisy line.
//
// BM_NoisyDebit: purse card debits whose line hits 0.1 %, 0.3 % and 1 % of
// the bytes each way (the card acquired on a clean line, a fresh card each
// time). Each debit is held against the card's own balance and log in the
// simulated PIN-pad: done, failed, unknown (PP_E_OUTCOME_UNKNOWN), and
// misreported (reported done without the debit on the card, or failed with
// it: must be 0). PADRIX_NOISE_DEBITS sets the debits per rate (100).
//
// BM_WrongAnswers: identification answers (the frame "PINPAD-SIM 1.0")
// damaged by the same noise model, judged by the frame check alone (before)
// and by the frame check with the hexadecimal characters checked (after),
// beside the damage that no check over XOR and hex text can see (the best
// such a check can do), then the same answers over the wire through the
// library. PADRIX_NOISE_FRAMES sets the frames per rate (200000).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "link/pinpad.h"
#include "padrix.h"
#include "pinpad_sim.h"
#include "pinpad_sim/purse_card.h"
#include "pinpad_sim/sam_card.h"
#include "support/noisy_line.h"
#include "support/tempdir.h"

namespace {

const std::string kSource = PADRIX_SOURCE_DIR;

int envCount(const char *name, int fallback) {
    const char *n = std::getenv(name);
    return n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : fallback;
}

std::string fileText(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void BM_NoisyDebit(benchmark::State &state) {
    const double rate = static_cast<double>(state.range(0)) / 1000.0;
    const int count = envCount("PADRIX_NOISE_DEBITS", 100);
    for (auto _ : state) {
        pinpad_sim::PtySimulator pad;
        testsupport::NoisyLine line(pad.path(), 20261229 + static_cast<uint64_t>(state.range(0)));
        testsupport::TempDir dir;
        dir.write("PADRIX.INI",
                  "[PinPad]\nDevice=" + line.path() + "\nSAM=1\n[General]\nDebConf=0\n");
        dir.write("PURSE.INI", "[VCB]\nDriver32=" + std::string(PADRIX_BINARY_DIR) +
                                   "/plugins/vcb/libpadrix_vcb_file.so\n");
        dir.write("PADRIX-VCB.TXT", fileText(kSource + "/examples/config/PADRIX-VCB.TXT"));
        testsupport::ScopedDirs dirs(dir.path(), dir.path());
        if (PP_iOpen() != 0) {
            state.SkipWithError("PP_iOpen");
            return;
        }
        pad->insert_card(pinpad_sim::load_card_file(kSource + "/sim/cards/purse_sam.json"),
                         pinpad_sim::kSamSlot1);
        const std::string profile = fileText(kSource + "/sim/cards/purse_card.json");
        int done = 0, failed = 0, unknown = 0, misreported = 0, notAcquired = 0;
        for (int i = 0; i < count; ++i) {
            auto card = pinpad_sim::PurseCard::from_json(profile);
            pad->insert_card(card);
            pad->set_script(pinpad_sim::Script().choose_label("PURSE A"));
            PPCardRequest r{};
            r.wVersion = PP_CARD_REQUEST_VERSION;
            r.iTimeout = 5;
            r.pszDate = "20261222";
            if (PP_iGetCard(&r) != 0 || r.iCardType != 4) {
                ++notAcquired;
                continue;
            }
            uint8_t record[128];
            PPDebitRequest d{};
            d.wSize = PP_DEBIT_REQUEST_SIZE;
            d.iTimeout = 5;
            d.ulAmount = 500;
            d.wTerminal = 1234;
            d.pszDate = "20261222214500";
            d.pbRecord = record;
            line.setRate(rate);
            const int16_t result = PP_iVCDebit(&d);
            line.setRate(0);
            const bool debited = card->balance(0x5200) == 14500u && card->log(0x5200).size() == 1;
            if (result == PP_E_OUTCOME_UNKNOWN) {
                ++unknown;
            } else if (result == PP_OK) {
                ++done;
                misreported += debited ? 0 : 1;
            } else {
                ++failed;
                misreported += debited ? 1 : 0;
            }
            pad->clear_recording();
        }
        PP_iClose();
        std::printf(
            "noisy debit, rate %.1f %%: %d debits: done %d, failed %d, unknown %d, "
            "misreported %d (acquisition failed %d)\n",
            rate * 100, count, done, failed, unknown, misreported, notAcquired);
        std::fflush(stdout);
        state.counters["done"] = done;
        state.counters["failed"] = failed;
        state.counters["unknown"] = unknown;
        state.counters["misreported"] = misreported;
    }
}
BENCHMARK(BM_NoisyDebit)->Arg(1)->Arg(3)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

// ------------------------------------------------------------ line check

const std::string kIdent = "PINPAD-SIM 1.0";

// The noise model of the noisy line: each byte dropped or changed with
// chance `rate`, half and half.
pinpad_sim::Bytes spoil(const pinpad_sim::Bytes &in, double rate, std::mt19937_64 &rng) {
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    pinpad_sim::Bytes out;
    for (uint8_t b : in) {
        if (chance(rng) < rate) {
            const uint64_t r = rng();
            if (r & 1) continue;
            b = static_cast<uint8_t>(b ^ (1 + (r >> 1) % 255));
        }
        out.push_back(b);
    }
    return out;
}

bool hexChar(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

int hexValue(uint8_t c) {
    return c <= '9' ? (c - '0') & 0x0F : (c - 'A' + 10) & 0x0F;
}

// A frame judged as the receive phase does: STX, header, data, ETX and the
// XOR; `hexCheck` refuses characters that are not hexadecimal digits. The
// data decoded ("" when refused); `undetectable` when the damage leaves
// every character hex and the XOR right (no XOR-and-hex check can see it).
std::string judge(const pinpad_sim::Bytes &f, bool hexCheck, bool *accepted) {
    *accepted = false;
    if (f.size() < 11 || f[0] != 0x02) return "";
    uint8_t x = 0;
    for (size_t i = 1; i < 9; ++i) {
        if (hexCheck && !hexChar(f[i])) return "";
        x ^= f[i];
    }
    int n = 0;
    for (size_t i = 5; i < 9; ++i) n = n << 4 | hexValue(f[i]);
    if (f.size() != static_cast<size_t>(11 + 2 * n)) return "";
    std::string data;
    for (int i = 0; i < n; ++i) {
        const uint8_t hi = f[9 + 2 * i], lo = f[10 + 2 * i];
        if (hexCheck && (!hexChar(hi) || !hexChar(lo))) return "";
        x ^= hi;
        x ^= lo;
        data.push_back(static_cast<char>(hexValue(hi) << 4 | hexValue(lo)));
    }
    if (f[9 + 2 * n] != 0x03) return "";
    x ^= 0x03;
    if (f[10 + 2 * n] != x) return "";
    *accepted = true;
    return data;
}

int16_t PP_API noAbort() {
    return 0;
}

void BM_WrongAnswers(benchmark::State &state) {
    const double rate = static_cast<double>(state.range(0)) / 1000.0;
    const int frames = envCount("PADRIX_NOISE_FRAMES", 200000);
    const pinpad_sim::Bytes frame =
        pinpad_sim::encode_frame(0x0006, pinpad_sim::Bytes(kIdent.begin(), kIdent.end()));
    for (auto _ : state) {
        std::mt19937_64 rng(4711 + static_cast<uint64_t>(state.range(0)));
        int damaged = 0, before = 0, after = 0;
        for (int i = 0; i < frames; ++i) {
            const pinpad_sim::Bytes f = spoil(frame, rate, rng);
            if (f == frame) continue;
            ++damaged;
            bool ok = false;
            if (judge(f, false, &ok) != kIdent && ok) ++before;
            if (judge(f, true, &ok) != kIdent && ok) ++after;
        }
        // The same answers through the library on a noisy line.
        pinpad_sim::PtySimulator pad;
        testsupport::NoisyLine line(pad.path(), 99 + static_cast<uint64_t>(state.range(0)));
        testsupport::TempDir dir;
        dir.write("PADRIX.INI", "[PinPad]\nDevice=" + line.path() + "\n");
        testsupport::ScopedDirs dirs(dir.path(), dir.path());
        int wire = 0, wireWrong = 0;
        if (PP_iOpen() == 0) {
            line.setRate(rate);
            const int exchanges = envCount("PADRIX_NOISE_IDENTS", 2000);
            for (int i = 0; i < exchanges; ++i) {
                uint8_t buf[128];
                int len = 0;
                if (iPinpadCommand(0x0005, 0, nullptr, 300, 0x0006, sizeof buf, &len, buf,
                                   noAbort) != 0)
                    continue;
                ++wire;
                if (std::string(buf, buf + len) != kIdent) ++wireWrong;
            }
            line.setRate(0);
            PP_iClose();
        }
        std::printf(
            "line check, rate %.1f %%: %d of %d frames damaged; wrong answers accepted: "
            "XOR alone %d, XOR and hex digits %d (the least an XOR over hex text "
            "lets through: %d); through the library: %d wrong of %d answers\n",
            rate * 100, damaged, frames, before, after, after, wireWrong, wire);
        std::fflush(stdout);
        state.counters["wrong_before"] = before;
        state.counters["wrong_after"] = after;
        state.counters["wire_wrong"] = wireWrong;
    }
}
BENCHMARK(BM_WrongAnswers)->Arg(1)->Arg(3)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
