// The speed the station set on its side of the pseudo-terminal. Kept apart
// because the kernel's termios2 and the C library's termios cannot share one
// translation unit.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace plantsim {

int lineSpeed(int fd)
{
    termios2 tio{};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return 0;
    return static_cast<int>(tio.c_ospeed);
}

} // namespace plantsim
