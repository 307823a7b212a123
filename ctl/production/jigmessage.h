#pragma once
// The messages between a jig and its batch's parent: each framed as its length (four bytes,
// this machine's order) and then its bytes, so that a message of any size a batch makes arrives
// whole, and a stream that breaks or carries no message is seen as such. On a stream socket
// (POSIX) or an anonymous pipe (Windows).

#include <QByteArray>
#include <cstddef>
#include <cstdint>

// One end of a jig's stream: a socket's descriptor (POSIX) or a pipe's HANDLE (Windows).
using JigEndpoint = std::intptr_t;

// Far more than any record line (a --station is short); a length past it is a broken stream.
constexpr std::uint32_t largest_jig_message = 16 * 1024 * 1024;

// False when `message` is empty or past the bound, or the other side has gone.
bool send_message(JigEndpoint to, const QByteArray &message);
// The next message; empty when the other side has gone or sent no message (a length of 0 or
// past the bound, a stream cut in the middle of a message).
QByteArray receive_message(JigEndpoint from);

// The platform's part (jigmessage_posix.cpp or jigmessage_windows.cpp, picked by the build):
// moves all of the bytes, or says false when the other side has gone.
bool send_all(JigEndpoint to, const char *bytes, std::size_t size);
bool receive_all(JigEndpoint from, char *bytes, std::size_t size);
