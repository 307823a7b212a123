/*
 * Sends and receives length-prefixed messages, with an empty result standing for every failure to
 * receive.
 */
#include "ctl/production/jigmessage.h"

bool send_message(JigEndpoint to, const QByteArray &message) {
    // Refused when empty, since the receiver could not tell it from a broken stream.
    if (message.isEmpty() || static_cast<std::uint32_t>(message.size()) > largest_jig_message)
        return false;
    const auto length = static_cast<std::uint32_t>(message.size());
    return send_all(to, reinterpret_cast<const char *>(&length), sizeof length) &&
           send_all(to, message.constData(), static_cast<std::size_t>(message.size()));
}

QByteArray receive_message(JigEndpoint from) {
    std::uint32_t length = 0;
    // The length is checked before it sizes the buffer, so a broken stream cannot demand
    // gigabytes.
    if (!receive_all(from, reinterpret_cast<char *>(&length), sizeof length) || length == 0 ||
        length > largest_jig_message)
        return {};
    QByteArray message(static_cast<int>(length), Qt::Uninitialized);
    if (!receive_all(from, message.data(), length))
        return {};
    return message;
}
