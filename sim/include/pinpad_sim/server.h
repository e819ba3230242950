// Transports for the simulator: a pseudo-terminal and a TCP listener, each
// served by a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "pinpad_sim/simulator.h"

namespace pinpad_sim {

// A pseudo-terminal in raw mode whose slave the host opens (the library's
// [PinPad] Device). The simulator keeps a descriptor of the slave open so that
// the line survives between host sessions, and clears the exclusive mode a
// host leaves on it when the host closes. stop() (or destruction) closes the
// pseudo-terminal: the host's reads then fail.
class PtySimulator {
public:
    explicit PtySimulator(Options options = {});  // throws std::runtime_error
    ~PtySimulator();
    PtySimulator(const PtySimulator &) = delete;
    PtySimulator &operator=(const PtySimulator &) = delete;

    const std::string &path() const { return path_; }
    Simulator &sim() { return sim_; }
    Simulator *operator->() { return &sim_; }
    void stop();
    bool running() const { return running_; }

private:
    void serve();

    Simulator sim_;
    std::string path_;
    int master_ = -1;
    int slave_ = -1;
    int notify_ = -1;  // inotify descriptor watching the slave's opens and closes
    int wake_[2] = {-1, -1};
    std::atomic<bool> running_{false};
    std::thread thread_;
};

// A TCP listener taking one client at a time (raw bytes both ways); a second
// client is accepted and closed at once while one is served.
class TcpSimulator {
public:
    // port 0 picks a free port; see port().
    explicit TcpSimulator(Options options = {}, uint16_t port = 0,
                          const std::string &bind_address = "127.0.0.1");
    ~TcpSimulator();
    TcpSimulator(const TcpSimulator &) = delete;
    TcpSimulator &operator=(const TcpSimulator &) = delete;

    uint16_t port() const { return port_; }
    Simulator &sim() { return sim_; }
    Simulator *operator->() { return &sim_; }
    void stop();

private:
    void serve();

    Simulator sim_;
    uint16_t port_ = 0;
    int listen_ = -1;
    int client_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace pinpad_sim
