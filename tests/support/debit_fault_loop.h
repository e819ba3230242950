// The fault loop of the purse debit: a debit whose line damages one byte (a
// byte dropped, changed or inserted) of one frame in one direction, run for
// every chosen byte, each time on a fresh card; after every run the card's
// own state (in the simulated PIN-pad) is held against what the host got.
// A debit reported done must be on the card, one reported failed must not;
// PP_E_OUTCOME_UNKNOWN is allowed (and counted) when the library could not
// tell.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "padrix.h"
#include "support/fault_line.h"
#include "support/sim_fixture.h"

namespace testsupport {

struct DebitRun {
    std::function<bool()> acquire;      // a fresh card acquired on a clean line
    std::function<int16_t()> debit;     // PP_iVCDebit of the run
    std::function<bool()> onCard;       // the card holds the debit (balance, log)
    std::function<bool()> recordRight;  // after PP_OK: the host's record shows the debit
};

struct DebitTally {
    int done = 0, failed = 0, unknown = 0;
    int misreported = 0;  // done without the card debited, failed with it
    int badRecord = 0;    // done with a record that does not show the debit
    std::vector<std::string> findings;
};

// Moves an open session onto a fault line: the library closed, the
// profile's device replaced by the line, the library opened again.
inline std::unique_ptr<FaultLine> onFaultLine(SimSession &s) {
    PP_iClose();
    const std::string iniPath = s.dir().file("PADRIX.INI");
    std::ifstream in(iniPath);
    std::stringstream text;
    text << in.rdbuf();
    std::string ini = text.str();
    const size_t at = ini.find("Device=");
    const size_t end = ini.find('\n', at);
    const std::string device = ini.substr(at + 7, end - at - 7);
    auto line = std::make_unique<FaultLine>(device);
    ini.replace(at + 7, end - at - 7, line->path());
    s.dir().write("PADRIX.INI", ini);
    EXPECT_EQ(PP_iOpen(), PP_OK);
    return line;
}

// One damaged byte of a frame: where it is in its direction's stream.
struct ByteHit {
    FaultLine::Direction direction;
    size_t index;
    FaultLine::Kind kind;
};

inline std::string describe(const ByteHit &h) {
    static const char *kKinds[] = {"none", "drop", "change", "insert"};
    return std::string(h.direction == FaultLine::kToHost ? "to host" : "to PIN-pad") + " byte " +
           std::to_string(h.index) + " " + kKinds[h.kind];
}

// The frames (first and last index) of one direction's stream.
inline std::vector<std::pair<size_t, size_t>> framesOf(const std::vector<FaultLine::Passed> &s) {
    std::vector<std::pair<size_t, size_t>> out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i].byte != 0x02) continue;
        size_t j = i + 1;
        while (j < s.size() && s[j].byte != 0x03) ++j;
        if (j + 1 >= s.size()) break;
        out.emplace_back(i, j + 1);
        i = j + 1;
    }
    return out;
}

constexpr size_t kApduAt = 1 + 8 + 2 * 5;

// The request frame whose command starts with `apdu` (hex text of the command's
// first bytes) and the answer frame after it: the bytes to damage.
inline std::vector<ByteHit> hitsAround(const FaultLine &line, const std::string &apdu,
                                       const std::vector<FaultLine::Kind> &kinds, size_t stride,
                                       size_t answerStride) {
    const auto toDevice = line.passed(FaultLine::kToDevice);
    const auto toHost = line.passed(FaultLine::kToHost);
    std::vector<ByteHit> hits;
    for (const auto &[first, last] : framesOf(toDevice)) {
        std::string text;
        for (size_t i = first; i <= last; ++i) text.push_back(static_cast<char>(toDevice[i].byte));
        // The command APDU follows STX, the code, the count and the five
        // bytes of the exchange header.
        if (text.size() < kApduAt + apdu.size() || text.compare(kApduAt, apdu.size(), apdu) != 0)
            continue;
        const auto sentAt = toDevice[last].when;
        std::pair<size_t, size_t> answer{0, 0};
        for (const auto &f : framesOf(toHost)) {
            if (toHost[f.first].when >= sentAt) {
                answer = f;
                break;
            }
        }
        for (FaultLine::Kind k : kinds) {
            for (size_t i = first; i <= last; i += stride)
                hits.push_back({FaultLine::kToDevice, i, k});
            if ((last - first) % stride != 0) hits.push_back({FaultLine::kToDevice, last, k});
            for (size_t i = answer.first; i <= answer.second && answer.second > 0;
                 i += answerStride)
                hits.push_back({FaultLine::kToHost, i, k});
        }
    }
    return hits;
}

// A clean run to find the frames, then one run per hit.
inline DebitTally runDebitFaults(FaultLine &line, const DebitRun &run,
                                 const std::vector<std::string> &apdus,
                                 const std::vector<FaultLine::Kind> &kinds, size_t stride,
                                 size_t answerStride) {
    DebitTally t;
    if (!run.acquire()) {
        t.findings.push_back("clean acquisition failed");
        return t;
    }
    line.arm(FaultLine::kToHost, 0, FaultLine::kNone);
    if (run.debit() != PP_OK || !run.onCard()) t.findings.push_back("clean debit failed");
    std::vector<ByteHit> hits;
    for (const std::string &a : apdus) {
        const auto more = hitsAround(line, a, kinds, stride, answerStride);
        hits.insert(hits.end(), more.begin(), more.end());
    }
    line.disarm();
    if (hits.empty()) t.findings.push_back("no frame found to damage");
    for (const ByteHit &h : hits) {
        if (!run.acquire()) {
            t.findings.push_back(describe(h) + ": acquisition failed");
            continue;
        }
        line.arm(h.direction, h.index, h.kind);
        const int16_t r = run.debit();
        line.disarm();
        const bool debited = run.onCard();
        if (r == PP_E_OUTCOME_UNKNOWN) {
            ++t.unknown;
        } else if (r == PP_OK) {
            ++t.done;
            if (!debited) {
                ++t.misreported;
                t.findings.push_back(describe(h) + ": reported done, card not debited");
            } else if (!run.recordRight()) {
                ++t.badRecord;
                t.findings.push_back(describe(h) + ": record does not show the debit");
            }
        } else {
            ++t.failed;
            if (debited) {
                ++t.misreported;
                t.findings.push_back(describe(h) + ": reported " + std::to_string(r) +
                                     ", card debited");
            }
        }
    }
    return t;
}

}  // namespace testsupport
