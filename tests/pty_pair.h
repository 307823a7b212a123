#pragma once
// A pseudo-terminal pair that stands in for a module on a serial line: the code under test opens
// the slave by its path like any port, and the test plays the module on the master.
//
//   PtyPair pty;                                  // raw already, like a serial line
//   facility.open(pty.slave_path(), 9600);
//   pty.write({0x3C, 0x3A, 0x06, 0xA1, 0x3A, 0x3E});
//   std::vector<std::uint8_t> got = pty.read(6, 1000);

#include <QString>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>
#include <vector>

class PtyPair {
public:
    PtyPair() {
        char name[128] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        path_ = QString::fromLocal8Bit(name);
        set_raw();
    }
    ~PtyPair() {
        close_master();
        if (slave_ >= 0)
            ::close(slave_);
    }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    int master_fd() const { return master_; }
    // The pair keeps a slave descriptor of its own, so the line stays up while the code under
    // test opens and closes the slave.
    int slave_fd() const { return slave_; }
    QString slave_path() const { return path_; }

    // Raw 8-bit line both ways: no echo, no line editing, no CR/LF mapping, no XON/XOFF.
    void set_raw() {
        termios tio{};
        if (::tcgetattr(slave_, &tio) != 0)
            throw std::runtime_error("tcgetattr failed");
        ::cfmakeraw(&tio);
        if (::tcsetattr(slave_, TCSANOW, &tio) != 0)
            throw std::runtime_error("tcsetattr failed");
    }

    // Writes every byte to the master (what the module sends); false if the line is gone.
    bool write(const std::vector<std::uint8_t> &bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Reads what the code under test sent, until `count` bytes have come or `timeout_ms` has
    // passed; returns what came.
    std::vector<std::uint8_t> read(std::size_t count, int timeout_ms) {
        std::vector<std::uint8_t> got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (got.size() < count) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() < 0)
                break;
            pollfd fd{master_, POLLIN, 0};
            const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0 || !(fd.revents & POLLIN))
                break;
            std::uint8_t chunk[256];
            const ssize_t n = ::read(master_, chunk, std::min(sizeof chunk, count - got.size()));
            if (n <= 0)
                break;
            got.insert(got.end(), chunk, chunk + n);
        }
        return got;
    }

    // The module is unplugged: the slave side sees a hang-up.
    void close_master() {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    QString path_;
};
