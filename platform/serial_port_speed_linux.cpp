// Speeds without a Bxxx constant. Kept apart because the kernel's termios2
// and the C library's termios cannot share one translation unit.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace platform {

bool setCustomSpeed(int fd, int speed)
{
#if defined(TCGETS2) && defined(BOTHER)
    termios2 tio{};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = static_cast<speed_t>(speed);
    tio.c_ospeed = static_cast<speed_t>(speed);
    return ioctl(fd, TCSETS2, &tio) == 0;
#else
    (void)fd;
    (void)speed;
    return false;
#endif
}

} // namespace platform
