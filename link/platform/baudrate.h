#pragma once
// Line speed through the kernel's termios2 interface. 14400 and 256000 bit/s have no Bxxx
// constant, but BOTHER takes any rate. The kernel header that declares termios2 clashes with
// <termios.h>, so these two calls live alone in baudrate.cpp and take a bare descriptor.

#include <cstdint>

// Sets input and output speed of the tty `fd` to `baud` bit/s, leaving every other flag as it
// is. False when the driver refuses the request.
bool set_line_rate(int fd, std::uint32_t baud);

// The speed the driver now runs `fd` at, or -1 when it cannot be read or input and output
// differ. Drivers may round a requested rate, so the caller compares this with what it asked.
long line_rate(int fd);
