// Test set-up against the simulated PIN-pad: a pseudo-terminal served by
// pinpad-sim, a PADRIX.INI naming it in a scratch directory (run as the
// current directory), and the library opened on it.
//
//   class MyTest : public testsupport::SimFixture {};
//   TEST_F(MyTest, Something) { sim().press_keys({'1'}); EXPECT_EQ(PP_iWaitKey(0, nullptr), '1'); }
//
// Override config() to change the INI (SAM socket, extra lines) or the
// simulator's options; SimSession is the same without GoogleTest's fixture.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "padrix.h"
#include "pinpad_sim/server.h"
#include "pinpad_sim/simulator.h"
#include "support/pinpad_codes.h"
#include "support/tempdir.h"

namespace testsupport {

struct SimConfig {
    int samSocket = 1;            // [PinPad] SAM
    bool trace = true;            // [Debug] FileName = <dir>/trace.log
    std::string extraIni;         // appended to the file as it is
    pinpad_sim::Options options;  // the simulated PIN-pad's
    std::string pinpadIni;        // further lines of [PinPad], as they are
};

// The default set-up with `extraIni` appended to PADRIX.INI.
inline SimConfig withIni(std::string extraIni) {
    SimConfig c;
    c.extraIni = std::move(extraIni);
    return c;
}

class SimSession {
public:
    explicit SimSession(const SimConfig &config = {})
        : pty_(config.options), tracePath_(dir_.file("trace.log")) {
        std::ostringstream ini;
        ini << "[PinPad]\nDevice=" << pty_.path() << "\nSAM=" << config.samSocket << "\n"
            << config.pinpadIni;
        if (config.trace) ini << "[Debug]\nFileName=" << tracePath_ << "\n";
        ini << config.extraIni;
        dir_.write("PADRIX.INI", ini.str());
        dirs_.emplace(dir_.path(), dir_.path());
    }
    ~SimSession() {
        PP_iClose();  // -6 when already closed
        pty_.stop();
    }
    SimSession(const SimSession &) = delete;
    SimSession &operator=(const SimSession &) = delete;

    int16_t open() { return PP_iOpen(); }
    int16_t close() { return PP_iClose(); }

    pinpad_sim::Simulator &sim() { return pty_.sim(); }
    const TempDir &dir() const { return dir_; }
    const std::string &tracePath() const { return tracePath_; }

    // The whole trace log ("" when nothing was written).
    std::string trace() const {
        std::ifstream in(tracePath_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void clearTrace() const { std::ofstream(tracePath_, std::ios::binary | std::ios::trunc); }

    // Good request frames with this command code, in order.
    std::vector<pinpad_sim::Event> requests(uint16_t code) {
        std::vector<pinpad_sim::Event> out;
        for (const auto &e : sim().recording().requests()) {
            if (e.code == code) out.push_back(e);
        }
        return out;
    }
    size_t count(uint16_t code) { return sim().recording().count_command(code); }
    std::vector<uint16_t> commands() { return sim().recording().commands(); }

    // The labels of the last menu the PIN-pad was sent, in their order
    // (after the menu's header, the title and the labels, each line ended
    // by 0x0D but the last).
    std::vector<std::string> menuItems() {
        const auto menus = requests(pinpadcode::kMenu);
        if (menus.empty()) return {};
        const pinpad_sim::Bytes &d = menus.back().data;
        std::vector<std::string> items;
        std::string cur;
        for (size_t i = kMenuHeaderSize; i < d.size(); ++i) {
            if (d[i] == 0x0D) {
                items.push_back(cur);
                cur.clear();
            } else {
                cur += static_cast<char>(d[i]);
            }
        }
        items.push_back(cur);
        items.erase(items.begin());  // the title
        return items;
    }

private:
    // The menu request's header before its text: the item count, six bytes
    // of settings, the text's length.
    static constexpr size_t kMenuHeaderSize = 8;

    TempDir dir_;
    pinpad_sim::PtySimulator pty_;
    std::string tracePath_;
    std::optional<ScopedDirs> dirs_;
};

// Opens the library on a fresh simulator for every test; the recording
// starts empty after the open.
class SimFixture : public ::testing::Test {
protected:
    virtual SimConfig config() const { return {}; }

    void SetUp() override {
        session_ = std::make_unique<SimSession>(config());
        ASSERT_EQ(session_->open(), 0) << "PP_iOpen on the simulator";
        sim().clear_recording();
    }
    void TearDown() override { session_.reset(); }

    SimSession &session() { return *session_; }
    pinpad_sim::Simulator &sim() { return session_->sim(); }
    std::string trace() const { return session_->trace(); }
    std::vector<pinpad_sim::Event> requests(uint16_t code) { return session_->requests(code); }
    size_t count(uint16_t code) { return session_->count(code); }
    std::vector<uint16_t> commands() { return session_->commands(); }
    std::vector<std::string> menuItems() { return session_->menuItems(); }

private:
    std::unique_ptr<SimSession> session_;
};

}  // namespace testsupport
