// Transports for the simulator: a pseudo-terminal and a TCP listener, each
// served by a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "pinpad_sim/simulator.h"

struct pollfd;

namespace pinpad_sim {

// What both transports share: the simulator, the thread that serves it,
// the pipe that wakes that thread, the loop it runs and the way it stops.
// A transport supplies its descriptors to poll, what to do when they are
// ready and where the simulator's output goes.
class LineServer {
public:
    LineServer(const LineServer &) = delete;
    LineServer &operator=(const LineServer &) = delete;

    Simulator &sim() { return sim_; }
    Simulator *operator->() { return &sim_; }
    // Ends the thread and closes the transport; the host's reads then fail.
    void stop();
    bool running() const { return running_; }

protected:
    explicit LineServer(Options options);
    ~LineServer();  // the transport's destructor has called stop()
    // Starts the thread (the last step of a transport's constructor).
    void start();

    Simulator sim_;
    static constexpr int kMaxPolls = 2;

private:
    // Where the simulator's output is written; -1 while nobody takes it
    // (it is then dropped).
    virtual int line() const = 0;
    // The descriptors to poll besides the wake-up pipe (at most
    // kMaxPolls), `writing` when output waits for the line; their count.
    virtual int polls(pollfd *fds, bool writing) const = 0;
    // Acts on the descriptors polls() filled, after the poll.
    virtual void ready(const pollfd *fds, Bytes &backlog) = 0;
    virtual void close_line() = 0;
    void serve();

    int wake_[2] = {-1, -1};
    std::atomic<bool> running_{false};
    std::thread thread_;
};

// A pseudo-terminal in raw mode whose slave the host opens (the library's
// [PinPad] Device). The simulator keeps a descriptor of the slave open so that
// the line survives between host sessions, and clears the exclusive mode a
// host leaves on it when the host closes. stop() (or destruction) closes the
// pseudo-terminal: the host's reads then fail.
class PtySimulator : public LineServer {
public:
    explicit PtySimulator(Options options = {});  // throws std::runtime_error
    ~PtySimulator();

    const std::string &path() const { return path_; }

private:
    int line() const override { return master_; }
    int polls(pollfd *fds, bool writing) const override;
    void ready(const pollfd *fds, Bytes &backlog) override;
    void close_line() override;
    void host_events();

    std::string path_;
    int master_ = -1;
    int slave_ = -1;
    int notify_ = -1;  // inotify descriptor watching the slave's opens and closes
};

// A TCP listener taking one client at a time (raw bytes both ways); a second
// client is accepted and closed at once while one is served.
class TcpSimulator : public LineServer {
public:
    // port 0 picks a free port; see port().
    explicit TcpSimulator(Options options = {}, uint16_t port = 0,
                          const std::string &bind_address = "127.0.0.1");
    ~TcpSimulator();

    uint16_t port() const { return port_; }

private:
    int line() const override { return client_; }
    int polls(pollfd *fds, bool writing) const override;
    void ready(const pollfd *fds, Bytes &backlog) override;
    void close_line() override;
    void accept_client(Bytes &backlog);

    uint16_t port_ = 0;
    int listen_ = -1;
    int client_ = -1;
};

}  // namespace pinpad_sim
