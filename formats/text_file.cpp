#include "formats/text_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace formats {

std::string fileErrorText(std::string_view action, const std::string& path, int err)
{
    std::string t = "Не удалось ";
    t += action;
    t += " файл \"";
    t += path;
    t += "\": ";
    t += errnoText(err);
    return t;
}

FileBytes readFileBytes(const std::string& path, std::size_t maxBytes)
{
    FileBytes r;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        r.error = fileErrorText("открыть", path, errno);
        return r;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        r.error = fileErrorText("прочитать", path, errno);
        ::close(fd);
        return r;
    }
    if (S_ISDIR(st.st_mode)) {
        r.error = fileErrorText("открыть", path, EISDIR);
        ::close(fd);
        return r;
    }
    if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        r.error = fileErrorText("прочитать", path, EFBIG);
        ::close(fd);
        return r;
    }
    char buf[65536];
    for (;;) {
        const platform::IoResult n = platform::readAll(fd, buf, sizeof buf);
        if (n.error != 0 || r.bytes.size() + n.done > maxBytes) {
            r.error = fileErrorText("прочитать", path, n.error != 0 ? n.error : EFBIG);
            r.bytes.clear();
            break;
        }
        r.bytes.append(buf, n.done);
        if (n.done < sizeof buf)
            break;
    }
    ::close(fd);
    return r;
}

namespace {

// The process's file creation mask, read without changing it (umask() would
// change it for every thread for a moment).
mode_t currentUmask()
{
    const FileBytes status = readFileBytes("/proc/self/status", 1u << 16);
    // The leading line end ties the match to the start of a line. The pattern has seven characters
    // and a tab follows, so the octal digits start at +8.
    const std::size_t at = status.bytes.find("\nUmask:");
    if (at != std::string::npos)
        return static_cast<mode_t>(std::strtoul(status.bytes.c_str() + at + 8, nullptr, 8)) & 0777;
    return 022;
}

std::string directoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

std::string replaceFile(const std::string& path, std::string_view bytes)
{
    // A name of its own for each save, so that two programs saving the same
    // file at once never write into one temporary file.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return fileErrorText("записать", path, errno);
    auto fail = [&](int err) {
        ::unlink(temp.c_str());
        return fileErrorText("записать", path, err);
    };
    // The new file keeps the old one's permissions; a first save gets the
    // usual ones (mkstemp makes the file readable by its owner only).
    struct stat old {};
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : (0666 & ~currentUmask());
    if (::fchmod(fd, mode) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(err);
    }
    if (const platform::IoResult w = platform::writeAll(fd, bytes.data(), bytes.size()); w.error != 0) {
        ::close(fd);
        return fail(w.error);
    }
    int err = ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0)
        return fail(err);
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return fail(errno);
    // The rename itself reaches the disk only with the directory.
    const int dir = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        err = ::fsync(dir) == 0 ? 0 : errno;
        ::close(dir);
        if (err != 0 && err != EINVAL)
            return fileErrorText("записать", path, err);
    }
    return {};
}

} // namespace formats
