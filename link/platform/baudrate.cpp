/*
 * Sets a tty's speed by reading, changing and writing back its termios2, and reads it back.
 */
#include "link/platform/baudrate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool set_line_rate(int fd, std::uint32_t baud) {
    termios2 tio{};
    if (::ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    // The shifted copy selects the input speed; BOTHER there makes c_ispeed count, as the
    // unshifted one does for c_ospeed.
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
    return ::ioctl(fd, TCSETS2, &tio) == 0;
}

long line_rate(int fd) {
    termios2 tio{};
    if (::ioctl(fd, TCGETS2, &tio) != 0)
        return -1;
    if (tio.c_ispeed != tio.c_ospeed)
        return -1;
    return static_cast<long>(tio.c_ospeed);
}
