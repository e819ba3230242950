// The transports: pseudo-terminal sessions, the TCP listener, pacing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "host_line.h"
#include "pinpad_sim.h"

using namespace std::chrono_literals;
using host::Reply;

namespace {

// Checks what lies beneath the frames: hosts coming and going on a pty, one client at a time over
// TCP, and answers slowed to the line's speed. The simulator notices a departed host in its own
// time, so tests wait for a "host closed" note in its recording before they go on. This function
// counts those notes for the pty test. TcpLine is a bare client that works on raw bytes, so
// refusals and closed connections can be seen directly.
size_t closes(const pinpad_sim::Recording &r) {
    size_t n = 0;
    // rfind from position 0 matches only at the start of the text; each match adds 1.
    for (const auto &e : r.of(pinpad_sim::Event::Kind::kNote))
        n += e.text.rfind("host closed", 0) == 0;
    return n;
}

TEST(PtyTest, HostSessionsComeAndGoOnOneLine) {
    pinpad_sim::PtySimulator pad;
    for (int session = 0; session < 3; ++session) {
        SCOPED_TRACE(session);
        host::Line line(pad.path());
        ASSERT_EQ(::ioctl(line.fd(), TIOCEXCL), 0);  // as the library opens it
        EXPECT_EQ(line.exchange(0x0001).kind, Reply::Kind::kAck);
        // Counted before the close, so the wait below asks for a note beyond those already there.
        size_t before = closes(pad->recording());
        line.close();
        // The simulator clears the exclusive mode the host left behind, or an
        // unprivileged host could not open the line again.
        ASSERT_TRUE(pad->wait_for([&](const auto &r) { return closes(r) > before; }, 1s));
        host::Line probe(pad.path());
        // Starts at -1, so the 0 expected below can only come from the ioctl. The flag is read
        // because a privileged process could open the line even in exclusive mode.
        int excl = -1;
        ASSERT_EQ(::ioctl(probe.fd(), TIOCGEXCL, &excl), 0);
        EXPECT_EQ(excl, 0);
    }
    // The recording spans all sessions: one command from each of the three.
    EXPECT_EQ(pad->recording().count_command(0x0001), 3u);
}

TEST(PtyTest, StoppingTheSimulatorMakesHostReadsFail) {
    pinpad_sim::PtySimulator pad;
    host::Line line(pad.path());
    EXPECT_EQ(line.exchange(0x0001).kind, Reply::Kind::kAck);
    pad.stop();
    pollfd p{line.fd(), POLLIN, 0};
    // poll reports a hang-up or error even though only POLLIN was asked for.
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    EXPECT_TRUE(p.revents & (POLLHUP | POLLERR));
    uint8_t b;
    // After the hang-up a read gives 0 or -1, never a byte.
    EXPECT_LE(::read(line.fd(), &b, 1), 0);
}

class TcpLine {
public:
    explicit TcpLine(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    ~TcpLine() { ::close(fd_); }
    bool ok() const { return ok_; }
    // Returns void because ASSERT_EQ needs that; a failure leaves this function but not the
    // calling test.
    void write(const host::Bytes &b) {
        ASSERT_EQ(::write(fd_, b.data(), b.size()), ssize_t(b.size()));
    }
    // Waits up to timeout_ms for the first bytes, then gathers more until the line has been quiet
    // for 50 ms. A timeout gives what has come so far, possibly nothing, and leaves closed()
    // false.
    host::Bytes read_some(int timeout_ms) {
        host::Bytes out;
        pollfd p{fd_, POLLIN, 0};
        while (::poll(&p, 1, timeout_ms) == 1) {
            uint8_t buf[256];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            // 0 is the peer's close and a negative value an error; both count as closed.
            if (n <= 0) {
                closed_ = true;
                break;
            }
            out.insert(out.end(), buf, buf + n);
            timeout_ms = 50;
        }
        return out;
    }
    bool closed() const { return closed_; }

private:
    int fd_ = -1;
    bool ok_ = false;
    bool closed_ = false;
};

TEST(TcpTest, OneClientAtATime) {
    pinpad_sim::TcpSimulator pad;
    ASSERT_NE(pad.port(), 0);
    pad->set_identification("TCP");
    {
        TcpLine first(pad.port());
        ASSERT_TRUE(first.ok());
        first.write(host::request(0x0005));
        EXPECT_EQ(first.read_some(1000), host::request(0x0006, host::text("TCP")));
        first.write({0x06});

        TcpLine second(pad.port());  // refused while the first is served
        // Read only to notice the close. The system may complete the connection before the
        // simulator turns it away, so a successful connect would prove nothing.
        second.read_some(500);
        EXPECT_TRUE(second.closed());

        // The refused client must not have disturbed the one being served.
        first.write(host::request(0x0001));
        EXPECT_EQ(first.read_some(1000), host::Bytes{0x06});
    }
    // The first client closed at the end of the block; the third connects only once the simulator
    // has noted that, or it could be refused as well.
    ASSERT_TRUE(pad->wait_for(
        [](const pinpad_sim::Recording &r) {
            for (const auto &e : r.of(pinpad_sim::Event::Kind::kNote)) {
                if (e.text == "host closed tcp client") return true;
            }
            return false;
        },
        1s));
    TcpLine third(pad.port());  // the next client after the first left
    third.write(host::request(0x0001));
    EXPECT_EQ(third.read_some(1000), host::Bytes{0x06});
}

TEST(PacingTest, AnswersTakeAtLeastTheirWireTime) {
    pinpad_sim::Options o;
    o.baud = 9600;
    // Each data byte takes two characters on the line, so 100 of them and 11 bytes of framing make
    // the 211 counted below.
    o.identification = std::string(100, 'I');
    pinpad_sim::PtySimulator pad(o);
    host::Line line(pad.path());
    // Taken before the request is sent, as the request's own wire time counts too.
    auto start = std::chrono::steady_clock::now();
    line.send(0x0005);
    host::Reply r = line.reply(2000);
    // 222 bytes of 10 bits at 9600 baud take about 231 ms. Only this lower bound is checked, since
    // a busy machine may add to it.
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.kind, Reply::Kind::kFrame);
    // 11 request bytes in, 211 answer bytes out, 10 bits each.
    EXPECT_GE(took, std::chrono::microseconds((11 + 211) * 10 * 1000000LL / 9600));
}

}  // namespace
