// Chip card transactions as a host runs them, for the long-run and noisy
// line checks: the simulated PIN-pad on a fixed link name (a symbolic link
// to its pseudo-terminal) that can be unplugged and plugged back, the
// library configured for it, one PP_iGetCard of an EMV card followed by
// PP_iRemoveCard, and what the process holds (descriptors, memory).
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "acquire/getcard.h"
#include "padrix.h"
#include "pinpad_sim/card.h"
#include "pinpad_sim/script.h"
#include "pinpad_sim/server.h"
#include "support/card_request.h"
#include "support/tempdir.h"

namespace testsupport {

inline const std::string kChipCardFile =
    std::string(PADRIX_SOURCE_DIR) + "/sim/cards/emv_credit_pse.json";

// The simulated PIN-pad behind a link name that stays the same while the
// pseudo-terminal behind it changes.
class LinkedSimulator {
public:
    explicit LinkedSimulator(std::string link, pinpad_sim::Options options = {})
        : link_(std::move(link)), options_(std::move(options)) {
        plug();
    }
    ~LinkedSimulator() { unplug(); }
    LinkedSimulator(const LinkedSimulator &) = delete;
    LinkedSimulator &operator=(const LinkedSimulator &) = delete;

    // Stops the simulator: its pseudo-terminal closes, the link goes.
    void unplug() {
        if (pty_ == nullptr) return;
        pty_->stop();
        pty_.reset();
        ::unlink(link_.c_str());
    }
    // Starts a new simulator on the same link name.
    void plug() {
        unplug();
        pty_ = std::make_unique<pinpad_sim::PtySimulator>(options_);
        ::unlink(link_.c_str());
        if (::symlink(pty_->path().c_str(), link_.c_str()) != 0) std::perror("symlink");
    }
    bool plugged() const { return pty_ != nullptr; }
    pinpad_sim::Simulator &sim() { return pty_->sim(); }
    const std::string &link() const { return link_; }
    const std::string &ptyPath() const { return pty_->path(); }

private:
    std::string link_;
    pinpad_sim::Options options_;
    std::unique_ptr<pinpad_sim::PtySimulator> pty_;
};

// The card data a chip transaction hands the host.
struct ChipRecord {
    std::string track1, track2, pan, name, disc;
    int16_t cardType = 0, appType = 0;
    int16_t verifyFlags = 0, appCode = 0;
    bool operator==(const ChipRecord &) const = default;
};

struct ChipOutcome {
    int16_t card = 0;    // PP_iGetCard
    int16_t remove = 0;  // PP_iRemoveCard
    ChipRecord record;
    double ms = 0;  // both calls
};

// Inserts a fresh card from `cardFile`, runs PP_iGetCard and PP_iRemoveCard
// (the cardholder takes the card when asked) and leaves the slot empty.
inline ChipOutcome runChipTransaction(pinpad_sim::Simulator &sim,
                                      const std::string &cardFile = kChipCardFile,
                                      const char *date = "20260101") {
    sim.insert_card(pinpad_sim::load_card_file(cardFile));
    sim.set_script(pinpad_sim::Script().remove_when_asked());
    CardRequest r(10, date);
    const PPCardRequest &req = r.req;
    ChipOutcome out;
    const auto t0 = std::chrono::steady_clock::now();
    out.card = r.run();
    out.remove = PP_iRemoveCard("", 1);
    out.ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    out.record = {r.track1,     r.track2,         r.pan,       r.name, r.disc, req.iCardType,
                  req.iAppType, req.wVerifyFlags, req.wAppCode};
    sim.set_script(pinpad_sim::Script());
    if (sim.card_present()) sim.remove_card();
    return out;
}

// Resident memory of this process in kilobytes.
inline long residentKb() {
    long pages = 0, resident = 0;
    std::FILE *f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
    std::fclose(f);
    return resident < 0 ? -1 : resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

inline long fileSize(const std::string &path) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<long>(n);
}

// A scratch directory with PADRIX.INI naming the link and a trace file, run
// as the current and profile directory.
class LinkedProfile {
public:
    explicit LinkedProfile(const std::string &extraIni = "")
        : link_(dir_.file("pinpad")), trace_(dir_.file("trace.log")) {
        dir_.write("PADRIX.INI",
                   "[PinPad]\nDevice=" + link_ + "\n[Debug]\nFileName=" + trace_ + "\n" + extraIni);
        dirs_ = std::make_unique<ScopedDirs>(dir_.path(), dir_.path());
    }
    const std::string &link() const { return link_; }
    const std::string &trace() const { return trace_; }
    const TempDir &dir() const { return dir_; }

private:
    TempDir dir_;
    std::string link_, trace_;
    std::unique_ptr<ScopedDirs> dirs_;
};

}  // namespace testsupport
