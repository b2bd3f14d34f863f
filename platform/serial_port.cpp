#include "platform/serial_port.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

#if defined(__linux__)
// Sets a speed that has no Bxxx constant (14400); serial_port_speed_linux.cpp.
bool setCustomSpeed(int fd, int speed);
#else
static bool setCustomSpeed(int, int) { return false; }
#endif

namespace {

speed_t standardSpeed(int speed)
{
    switch (speed) {
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B0;
    }
}

// What a terminal reports once its far end is gone for good.
bool isHangUpError(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV;
}

std::string errnoText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

std::string serialDevicePath(std::string_view name)
{
    if (name.empty())
        return {};
    if (name.front() == '/')
        return std::string(name);
    if (name.size() > 3 && name.substr(0, 3) == "COM") {
        const std::string_view digits = name.substr(3);
        int n = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec == std::errc() && end == digits.data() + digits.size() && digits.front() != '0' && n >= 1
            && n <= 256)
            return "/dev/ttyS" + std::to_string(n - 1);
    }
    // A relative name stays inside /dev/.
    if (name.find('/') != std::string_view::npos)
        return {};
    return "/dev/" + std::string(name);
}

std::unique_ptr<SerialPort> makePosixSerialPort()
{
    return std::make_unique<PosixSerialPort>();
}

PosixSerialPort::~PosixSerialPort()
{
    close();
}

bool PosixSerialPort::open(std::string_view name, int speed, std::string* error)
{
    close();
    auto fail = [&](std::string why, int fd) {
        if (error)
            *error = std::move(why);
        if (fd >= 0)
            ::close(fd);
        return false;
    };

    const std::string path = serialDevicePath(name);
    if (path.empty())
        return fail("no device for port name \"" + std::string(name) + "\"", -1);

    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(errnoText(path.c_str()), -1);

    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return fail(errnoText("not a terminal"), fd);
    // Nobody else may open the line while the station holds it.
    if (ioctl(fd, TIOCEXCL) != 0)
        return fail(errnoText("exclusive use"), fd);

    // Raw bytes, 8N1, receiver on, modem lines ignored, no flow control of
    // any kind, no character replaced, stripped or turned into a signal.
    cfmakeraw(&tio);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | PARMRK | ISTRIP | IGNBRK | BRKINT);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    // Reads return at once with what is there; the link times its replies itself.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;

    const speed_t code = standardSpeed(speed);
    if (code != B0) {
        cfsetispeed(&tio, code);
        cfsetospeed(&tio, code);
    }
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        return fail(errnoText("line settings"), fd);
    if (code == B0 && !setCustomSpeed(fd, speed))
        return fail(errnoText("speed"), fd);

    // DTR and RTS on; a pseudo-terminal has no modem lines and refuses, which is harmless.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)ioctl(fd, TIOCMBIS, &lines);

    tcflush(fd, TCIOFLUSH);
    m_fd = fd;
    m_hungUp = false;
    return true;
}

void PosixSerialPort::purge()
{
    if (m_fd >= 0)
        tcflush(m_fd, TCIOFLUSH);
}

bool PosixSerialPort::write(std::span<const std::uint8_t> bytes)
{
    if (m_fd < 0)
        return false;
    // Output on an idle line of a few bytes never waits for long; the bound
    // only guards against a line held by flow control in the driver.
    constexpr int kWriteTimeoutMs = 1000;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            m_hungUp = m_hungUp || isHangUpError(errno);
            return false;
        }
        pollfd p{m_fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, kWriteTimeoutMs);
        if (r > 0 && (p.revents & (POLLHUP | POLLERR)) != 0) {
            m_hungUp = true;
            return false;
        }
        if (r == 0 || (r < 0 && errno != EINTR))
            return false;
    }
    // Wait until the bytes have left the port: the reply window starts then.
    while (tcdrain(m_fd) != 0) {
        if (errno != EINTR) {
            m_hungUp = m_hungUp || isHangUpError(errno);
            return false;
        }
    }
    return true;
}

std::size_t PosixSerialPort::read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout)
{
    if (m_fd < 0)
        return 0;
    using std::chrono::steady_clock;
    const steady_clock::time_point deadline = steady_clock::now() + timeout;
    std::size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t n = ::read(m_fd, buffer.data() + got, buffer.size() - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            m_hungUp = m_hungUp || isHangUpError(errno);
            break;
        }
        const auto left = deadline - steady_clock::now();
        if (left <= steady_clock::duration::zero())
            break;
        // Round up, so that a wait never ends just before the deadline.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        pollfd p{m_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(ms));
        // Nothing came before the deadline (the wait was rounded up to it).
        if (r == 0 || (r < 0 && errno != EINTR))
            break;
        if (r > 0 && (p.revents & (POLLERR | POLLNVAL)) != 0)
            break;
        if (r > 0 && (p.revents & POLLIN) == 0 && (p.revents & POLLHUP) != 0) {
            // The other end is gone: nothing more will come; wait out the window.
            m_hungUp = true;
            const auto rest = deadline - steady_clock::now();
            if (rest > steady_clock::duration::zero())
                ::poll(nullptr, 0, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(rest).count()));
            break;
        }
    }
    return got;
}

void PosixSerialPort::close()
{
    if (m_fd < 0)
        return;
    // Release the exclusive hold first: another descriptor may keep the line
    // open, and the next run must be able to open it again.
    (void)ioctl(m_fd, TIOCNXCL);
    ::close(m_fd);
    m_fd = -1;
}

} // namespace platform
