#include "ctl/production/jigmessage.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/types.h>

namespace {

bool send_all(int socket, const char *bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(socket, bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool receive_all(int socket, char *bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::recv(socket, bytes, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace

bool send_message(int socket, const QByteArray &message) {
    if (message.isEmpty() || static_cast<std::uint32_t>(message.size()) > largest_jig_message)
        return false;
    const auto length = static_cast<std::uint32_t>(message.size());
    return send_all(socket, reinterpret_cast<const char *>(&length), sizeof length) &&
           send_all(socket, message.constData(), static_cast<std::size_t>(message.size()));
}

QByteArray receive_message(int socket) {
    std::uint32_t length = 0;
    if (!receive_all(socket, reinterpret_cast<char *>(&length), sizeof length) || length == 0 ||
        length > largest_jig_message)
        return {};
    QByteArray message(static_cast<int>(length), Qt::Uninitialized);
    if (!receive_all(socket, message.data(), length))
        return {};
    return message;
}
