/*
 * Writes an output under a temporary name beside its final path and renames it once complete, so a
 * failed export leaves no half-written file under the final name. The calls go create(), write()
 * as often as needed, commit(); without a commit the destructor removes the temporary file.
 */
#include "export/output_file.h"

#include "formats/text_file.h"
#include "platform/posix_io.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace arkivo {

OutputFile::OutputFile(std::string finalPath)
    : m_final(std::move(finalPath)), m_temp(m_final + "." + std::to_string(::getpid()) + ".part")
{
}

OutputFile::~OutputFile()
{
    if (m_fd >= 0)
        discard();
}

void OutputFile::discard()
{
    ::close(m_fd);
    // Marks the file as gone: the destructor does nothing more, and a later commit() fails with
    // EBADF.
    m_fd = -1;
    ::unlink(m_temp.c_str());
}

bool OutputFile::create(std::string* error)
{
    // Exclusive: two exports of the same file never share a temporary file.
    // One left by an export of an earlier process with the same id goes first.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    m_fd = ::open(m_temp.c_str(), flags, 0666);
    if (m_fd < 0 && errno == EEXIST && ::unlink(m_temp.c_str()) == 0)
        m_fd = ::open(m_temp.c_str(), flags, 0666);
    if (m_fd < 0) {
        *error = formats::fileErrorText("создать", m_final, errno);
        return false;
    }
    return true;
}

bool OutputFile::write(const char* data, std::size_t n, std::string* error)
{
    if (const platform::IoResult w = platform::writeAll(m_fd, data, n); w.error != 0) {
        *error = formats::fileErrorText("записать", m_final, w.error);
        discard();
        return false;
    }
    return true;
}

bool OutputFile::commit(std::string* error)
{
    if (m_fd < 0) {
        *error = formats::fileErrorText("записать", m_final, EBADF);
        return false;
    }
    if (::close(m_fd) != 0) {
        *error = formats::fileErrorText("записать", m_final, errno);
        // The descriptor is not closed again even after a failed close: its number may already
        // belong to another file.
        m_fd = -1;
        ::unlink(m_temp.c_str());
        return false;
    }
    m_fd = -1;
    // Replaces an existing file of that name in one step.
    if (std::rename(m_temp.c_str(), m_final.c_str()) != 0) {
        *error = formats::fileErrorText("создать", m_final, errno);
        ::unlink(m_temp.c_str());
        return false;
    }
    return true;
}

} // namespace arkivo
