// A jig's stream on POSIX: one stream socket both ways; a jig that has gone raises no SIGPIPE.

#include "ctl/production/jigmessage.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/types.h>

bool send_all(JigEndpoint to, const char *bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(static_cast<int>(to), bytes, size, MSG_NOSIGNAL);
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
        const ssize_t got = ::recv(static_cast<int>(from), bytes, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}
