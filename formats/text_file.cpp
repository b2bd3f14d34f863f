#include "formats/text_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace formats {

std::string errnoText(int err)
{
    switch (err) {
    case ENOENT: return "файл не найден";
    case EACCES:
    case EPERM: return "нет доступа";
    case EISDIR: return "это каталог";
    case ENOSPC: return "нет места на диске";
    case EDQUOT: return "исчерпана квота диска";
    case EROFS: return "файловая система только для чтения";
    case EFBIG: return "файл слишком велик";
    case EIO: return "ошибка ввода-вывода";
    case EWOULDBLOCK: return "файл занят другой программой";
    default: return std::string(std::strerror(err));
    }
}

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
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            r.error = fileErrorText("прочитать", path, errno);
            r.bytes.clear();
            break;
        }
        if (n == 0)
            break;
        if (r.bytes.size() + static_cast<std::size_t>(n) > maxBytes) {
            r.error = fileErrorText("прочитать", path, EFBIG);
            r.bytes.clear();
            break;
        }
        r.bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return r;
}

std::string replaceFile(const std::string& path, std::string_view bytes)
{
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return fileErrorText("записать", path, errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : ENOSPC;
            ::close(fd);
            ::unlink(temp.c_str());
            return fileErrorText("записать", path, err);
        }
        done += static_cast<std::size_t>(n);
    }
    int err = ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return fileErrorText("записать", path, err);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fileErrorText("записать", path, err);
    }
    return {};
}

} // namespace formats
