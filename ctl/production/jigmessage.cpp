/*
 * Sends and receives length-prefixed messages over a blocking byte stream. send_message() writes
 * four length bytes and then the body, so a 5-byte message takes 9 bytes, and receive_message()
 * reads them in the same order. The helpers for each platform loop until the whole count has
 * moved, since one system call may move less.
 */
#include "ctl/production/jigmessage.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <sys/socket.h>
#include <sys/types.h>
#endif

namespace {

#ifdef _WIN32
bool send_all(JigEndpoint to, const char *bytes, std::size_t size) {
    while (size > 0) {
        DWORD sent = 0;
        // A DWORD has 32 bits, so large counts go in pieces: 150000 bytes as 65536, 65536 and
        // 18928.
        const DWORD piece = size > 65536 ? 65536 : static_cast<DWORD>(size);
        if (!::WriteFile(static_cast<HANDLE>(to), bytes, piece, &sent, nullptr) || sent == 0)
            return false;
        bytes += sent;
        size -= sent;
    }
    return true;
}

bool receive_all(JigEndpoint from, char *bytes, std::size_t size) {
    while (size > 0) {
        DWORD got = 0;
        const DWORD piece = size > 65536 ? 65536 : static_cast<DWORD>(size);
        if (!::ReadFile(static_cast<HANDLE>(from), bytes, piece, &got, nullptr) || got == 0)
            return false;
        bytes += got;
        size -= got;
    }
    return true;
}
#else
bool send_all(JigEndpoint to, const char *bytes, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL makes a closed peer an EPIPE error, where SIGPIPE would by default end the
        // process.
        const ssize_t sent = ::send(to, bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool receive_all(JigEndpoint from, char *bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::recv(from, bytes, size, 0);
        // A signal must not end the read halfway, or the bytes already taken would be lost.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}
#endif

} // namespace

bool send_message(JigEndpoint to, const QByteArray &message) {
    if (message.isEmpty() || static_cast<std::uint32_t>(message.size()) > largest_jig_message)
        return false;
    const auto length = static_cast<std::uint32_t>(message.size());
    return send_all(to, reinterpret_cast<const char *>(&length), sizeof length) &&
           send_all(to, message.constData(), static_cast<std::size_t>(message.size()));
}

QByteArray receive_message(JigEndpoint from) {
    std::uint32_t length = 0;
    // Checked before the allocation, so a broken length such as 4000000000 never becomes a buffer
    // size.
    if (!receive_all(from, reinterpret_cast<char *>(&length), sizeof length) || length == 0 ||
        length > largest_jig_message)
        return {};
    QByteArray message(static_cast<int>(length), Qt::Uninitialized);
    if (!receive_all(from, message.data(), length))
        return {};
    return message;
}
