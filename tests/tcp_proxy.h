/*
 * A single thread polls the listening socket and both ends of each connection, and copies bytes
 * from whichever end is readable to the other. The test's thread steers it through two atomic
 * flags and a pipe, whose byte cuts a waiting poll short. A pause leaves the sockets out of the
 * poll set, so unread bytes stay in the kernel's buffers until the loop watches them again. A port
 * number exists only once start() has succeeded, and stop() joins the thread before it closes
 * anything.
 */
#pragma once
// A TCP port on 127.0.0.1 that forwards each connection to a Unix socket (the test server's),
// and that a test can pause: then it black-holes the traffic, as a switch or a VPN that stops
// answering does. Its kernel still takes what is sent (the sender sees no error, no reset), but
// nothing reaches the other side and nothing comes back until it goes on.

#include <QString>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

class TcpProxy {
public:
    explicit TcpProxy(QString socket_path) : socket_path_(std::move(socket_path)) {}
    ~TcpProxy() { stop(); }
    TcpProxy(const TcpProxy &) = delete;
    TcpProxy &operator=(const TcpProxy &) = delete;

    // Listens on a free port of 127.0.0.1; false when it cannot.
    bool start() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, which lets bind choose a free one; getsockname then writes the chosen
        // port into this same structure. On failure, whatever was opened stays in the members for
        // stop() to close.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(listener_, 64) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0 || ::pipe(wake_) != 0)
            return false;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
        return true;
    }
    int port() const { return port_; }
    void pause() { paused_ = true; }
    // While paused the poll watches only the pipe, so without this byte forwarding could resume up
    // to 200 ms late.
    void go_on() {
        paused_ = false;
        if (wake_[1] >= 0)
            (void)!::write(wake_[1], "w", 1);
    }
    void stop() {
        if (thread_.joinable()) {
            // Set before the wake-up byte, so that the woken loop finds it and ends.
            ending_ = true;
            go_on();
            thread_.join();
        }
        for (const Pair &pair : pairs_) {
            ::close(pair.client);
            ::close(pair.server);
        }
        pairs_.clear();
        for (int *descriptor : {&listener_, &wake_[0], &wake_[1]})
            if (*descriptor >= 0) {
                ::close(*descriptor);
                *descriptor = -1;
            }
    }

private:
    struct Pair {
        int client;
        int server;
    };

    // The caller owns the returned descriptor; on -1 nothing is left open.
    int connect_server() const {
        const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = socket_path_.toLocal8Bit();
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.constData());
        if (server >= 0 && ::connect(server, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            return server;
        if (server >= 0)
            ::close(server);
        return -1;
    }

    // Copies what one side has to the other; false when that side has ended.
    static bool pass(int from, int to) {
        char bytes[65536];
        const ssize_t got = ::read(from, bytes, sizeof bytes);
        // 0 is the end of the stream. An interrupted read keeps the pair, and the next poll
        // reports its bytes again.
        if (got <= 0)
            return got < 0 && errno == EINTR;
        // A write may take only part: of 65536 bytes, after 40000 are taken, the next write starts
        // at offset 40000 with 25536 left.
        for (ssize_t sent = 0; sent < got;) {
            const ssize_t now = ::write(to, bytes + sent, static_cast<std::size_t>(got - sent));
            if (now <= 0)
                return false;
            sent += now;
        }
        return true;
    }

    void run() {
        while (!ending_) {
            // The order is fixed: 0 the pipe, 1 the listener, then pair i at 2i + 2 (client) and
            // 2i + 3 (server).
            std::vector<pollfd> watched{{wake_[0], POLLIN, 0}};
            if (!paused_) {
                watched.push_back({listener_, POLLIN, 0});
                for (const Pair &pair : pairs_) {
                    watched.push_back({pair.client, POLLIN, 0});
                    watched.push_back({pair.server, POLLIN, 0});
                }
            }
            if (::poll(watched.data(), watched.size(), 200) <= 0)
                continue;
            if (watched[0].revents) {
                char drained[64];
                (void)!::read(wake_[0], drained, sizeof drained);
            }
            // The pause may have begun during the poll, or ended during it, when the set holds no
            // listener entry to look at.
            if (paused_ || watched.size() < 2)
                continue;
            if (watched[1].revents) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                const int server = client >= 0 ? connect_server() : -1;
                if (server >= 0)
                    pairs_.push_back({client, server});
                else if (client >= 0)
                    ::close(client);
            }
            std::vector<Pair> kept;
            for (std::size_t i = 0; i < pairs_.size(); ++i) {
                const Pair pair = pairs_[i];
                // A pair accepted in this round has no entry yet: with one older pair the set has
                // 4 entries, and the new pair's 4 and 5 lie past its end, so it waits for the next
                // round.
                const bool client_ready = i * 2 + 2 < watched.size() && watched[i * 2 + 2].revents;
                const bool server_ready = i * 2 + 3 < watched.size() && watched[i * 2 + 3].revents;
                const bool alive = (!client_ready || pass(pair.client, pair.server)) &&
                                   (!server_ready || pass(pair.server, pair.client));
                if (alive) {
                    kept.push_back(pair);
                } else {
                    ::close(pair.client);
                    ::close(pair.server);
                }
            }
            pairs_ = kept;
        }
    }

    const QString socket_path_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<bool> paused_{false};
    std::atomic<bool> ending_{false};
    std::vector<Pair> pairs_; // the proxy thread's alone while it runs
    std::thread thread_;
};
