/*
 * Keeps received messages in numbered segment files until they are confirmed, so that a restart
 * can hand them out again. put() appends each message to the open segment and also queues it in
 * memory while the queue is within its backlog; beyond that the message stays on disk and refill()
 * reads it back as take() drains the queue. confirm() deletes segments whose records are all
 * confirmed and lets intake resume. m_mutex guards the state these share: the private helpers that
 * touch it expect it held, except in the constructor, and the flow listener is called only after
 * it is released.
 */
#include "central/inbox.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace central {

namespace {

constexpr char kMagic[8] = {'C', 'S', 'P', 'O', 'O', 'L', '\r', '\n'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kHeaderBytes = 16;
// A record is body length (4 bytes), CRC of the body (4), received time (8), topic length (4),
// topic, payload. With a 5-byte topic and a 10-byte payload the length field says 27 and the
// record takes 35 bytes.
constexpr std::size_t kRecordHead = 8;  // body length, CRC
constexpr std::size_t kBodyHead = 12;   // received utc, topic length
// A record larger than this is no record but a damaged length.
constexpr std::uint32_t kMaxBody = 256u << 20;

std::uint32_t crc32(const char* data, std::size_t n)
{
    // Built once, on the first call. Initialization of a local static is thread-safe, which
    // matters because put() computes its CRC before it takes the lock.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i)
        c = table[(c ^ static_cast<unsigned char>(data[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

template <class T>
void appendLe(std::string& out, T v)
{
    // Low byte first whatever the host's byte order, so 27 as a 32-bit value becomes 1B 00 00 00.
    // A negative value keeps its two's complement bytes.
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out += static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF);
}

template <class T>
T readLe(const char* p)
{
    std::uint64_t v = 0;
    // The cast to unsigned char keeps bytes of 0x80 and above from being sign-extended over the
    // higher ones. The caller must have checked that sizeof(T) bytes are there.
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return static_cast<T>(v);
}

std::string errnoText() { return std::strerror(errno); }

// The whole buffer, however write(2) splits it.
bool writeAll(int fd, const std::string& bytes)
{
    // On failure part of the buffer may already be in the file; put() therefore closes the segment
    // instead of appending after a half-written record.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool readWhole(const std::filesystem::path& path, std::string& out)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const bool ok = n == 0;
            ::close(fd);
            return ok;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
}

void syncDirectory(const std::filesystem::path& dir)
{
    // A new or removed name is durable only once its directory is synced. This is best effort: a
    // failure is not reported.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// "00000000000000000042.spool" → 42; 0 for a name that is no segment's.
std::uint64_t segmentNumber(const std::filesystem::path& p)
{
    const std::string name = p.filename().string();
    // 26 characters are 20 digits and ".spool"; 20 digits hold the largest 64-bit number. Since 0
    // means no segment, a name of zeros alone is passed over as well.
    if (name.size() != 26 || name.substr(20) != ".spool")
        return 0;
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < 20; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        n = n * 10 + static_cast<std::uint64_t>(name[i] - '0');
    }
    return n;
}

} // namespace

Inbox::Inbox(Options options) : m_options(std::move(options))
{
    std::error_code ec;
    std::filesystem::create_directories(m_options.dir, ec);
    if (ec)
        throw std::runtime_error("could not create spool folder \"" + m_options.dir.string() + "\": " + ec.message());
    // No lock is taken, as no other thread can know the object yet.
    replay();
}

Inbox::~Inbox()
{
    std::lock_guard lock(m_mutex);
    closeSegment(true);
}

void Inbox::logLine(const std::string& line) const
{
    if (m_options.log)
        m_options.log(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

std::vector<std::filesystem::path> Inbox::segments() const
{
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(m_options.dir, ec))
        if (segmentNumber(e.path()) > 0)
            found.push_back(e.path());
    // Numbers rise in the order the segments were created, and replay() numbers the messages in
    // this order.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return segmentNumber(a) < segmentNumber(b); });
    return found;
}

void Inbox::replay()
{
    std::error_code ec;
    std::filesystem::directory_iterator it(m_options.dir, ec);
    if (ec)
        throw std::runtime_error("could not read spool folder \"" + m_options.dir.string() + "\": " + ec.message());
    for (const std::filesystem::path& path : segments()) {
        // Counted before the file is read, so that even a segment that is kept unread holds its
        // number; openSegment() could not create a file of the same name.
        m_nextNumber = std::max(m_nextNumber, segmentNumber(path) + 1);
        const std::uint64_t before = m_nextSeq;
        if (!readSegment(path))
            continue; // kept as it is: not ours to delete
        if (m_nextSeq == before) {
            // Nothing in it (a run that stopped right after opening it).
            std::filesystem::remove(path, ec);
            continue;
        }
        // Sequence numbers are not stored on disk but given anew in each run. Segments of 3 and 2
        // records, numbered from 1, end at 3 and 5, and confirm() compares against these ends.
        // Replayed segments are not opened again for writing.
        m_segments.push_back({segmentNumber(path), path, m_nextSeq - 1, m_lastReadBytes});
    }
    m_replayed = m_nextSeq - 1;
    if (m_replayed > 0)
        logLine("replaying " + std::to_string(m_replayed) + " spooled messages from \"" + m_options.dir.string() + "\"");
    // A spool already at its bound starts out paused, without a call to the flow listener;
    // confirm() resumes intake.
    m_accepting = spoolBytes() < m_options.maxBytes;
}

// False means the file could not be read as a segment and must stay where it is. True without any
// new sequence number lets replay() remove it.
bool Inbox::readSegment(const std::filesystem::path& path)
{
    std::string bytes;
    if (!readWhole(path, bytes)) {
        logLine("could not read spool segment \"" + path.string() + "\": " + errnoText());
        return false;
    }
    if (bytes.size() < kHeaderBytes) {
        // Torn while its header was written: it holds no record.
        return true;
    }
    if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        logLine("cannot read spool segment \"" + path.string() + "\": not a spool segment");
        return false;
    }
    if (const auto version = readLe<std::uint32_t>(bytes.data() + 8); version != kVersion) {
        logLine("cannot read spool segment \"" + path.string() + "\": unrecognized version " + std::to_string(version));
        return false;
    }
    const std::uint64_t number = segmentNumber(path);
    // The queue takes what the backlog allows; the rest stays on disk and is
    // read back as the queue drains.
    parseRecords(bytes, kHeaderBytes, path, [&](SpooledMessage&& m, std::size_t offset) {
        // Each record gets a number, but only the first ones are queued. With a backlog of 1000
        // and 1500 records, 1 to 1000 are queued and 1001 becomes the place where refill() starts;
        // the rest are only counted.
        m.seq = m_nextSeq++;
        if (m_diskSeq == 0 && m_queue.size() < m_options.backlog) {
            m_queue.push_back(std::move(m));
        } else if (m_diskSeq == 0) {
            m_diskSeq = m.seq;
            m_diskSegment = number;
            m_diskOffset = offset;
        }
        return true;
    });
    m_lastReadBytes = bytes.size();
    return true;
}

// Passes each intact record to keep, with the offset it starts at, until keep returns false or a
// record fails its checks. Without end the bytes must reach to the segment's end, so a cut-off
// record is damage. With end they may be a block that cuts its last record short: that is no
// error, and *end tells where to go on.
bool Inbox::parseRecords(const std::string& bytes, std::size_t at, const std::filesystem::path& path,
    const std::function<bool(SpooledMessage&&, std::size_t)>& keep, std::size_t* end)
{
    bool whole = true;
    while (at < bytes.size()) {
        const std::size_t left = bytes.size() - at;
        bool torn = left < kRecordHead;
        std::uint32_t length = 0;
        if (!torn) {
            length = readLe<std::uint32_t>(bytes.data() + at);
            // The order matters: the length is held against its limits and the bytes left before
            // the CRC reads that many bytes.
            torn = length < kBodyHead || length > kMaxBody || left - kRecordHead < length
                || crc32(bytes.data() + at + kRecordHead, length) != readLe<std::uint32_t>(bytes.data() + at + 4);
        }
        std::uint32_t topicLength = 0;
        if (!torn) {
            topicLength = readLe<std::uint32_t>(bytes.data() + at + kRecordHead + 8);
            // The length is at least kBodyHead by now, so the subtraction cannot wrap, and a topic
            // length within it keeps both assigns below inside the record.
            torn = topicLength > length - kBodyHead;
        }
        if (torn) {
            if (end == nullptr || left >= kRecordHead + std::min<std::size_t>(length, kMaxBody + 1)) {
                logLine("spool segment \"" + path.string() + "\": skipped a torn record at byte " + std::to_string(at)
                    + " (" + std::to_string(left) + " bytes to the end)");
                whole = false;
            }
            break;
        }
        const char* body = bytes.data() + at + kRecordHead;
        SpooledMessage m;
        m.receivedUtc = readLe<std::int64_t>(body);
        m.topic.assign(body + kBodyHead, topicLength);
        m.payload.assign(body + kBodyHead + topicLength, length - kBodyHead - topicLength);
        const std::size_t offset = at;
        // Advanced before keep is called, so a record that makes keep return false still counts as
        // consumed and is not read twice.
        at += kRecordHead + length;
        if (!keep(std::move(m), offset)) {
            break;
        }
    }
    if (end != nullptr)
        *end = at;
    return whole;
}

// Needs the lock held. While m_diskSeq is not 0 it is the number of the next record to read back,
// found at m_diskOffset in segment m_diskSegment; 0 means that nothing waits on disk.
void Inbox::refill()
{
    constexpr std::size_t kBlock = 8u << 20;
    while (m_diskSeq != 0 && m_queue.size() < m_options.backlog) {
        auto s = std::find_if(m_segments.begin(), m_segments.end(),
            [&](const Segment& g) { return g.number == m_diskSegment; });
        if (s == m_segments.end()) {
            logLine("spool segment " + std::to_string(m_diskSegment) + " is gone before it was read back");
            m_diskSeq = 0;
            break;
        }
        // The open segment's entry gets its size only when it is closed, so until then the end of
        // its data is m_bytes.
        const bool open = m_fd >= 0 && std::next(s) == m_segments.end();
        const std::uint64_t end = open ? m_bytes : s->bytes;
        if (m_diskOffset >= end) {
            if (open || std::next(s) == m_segments.end()) {
                m_diskSeq = 0; // caught up with the writer
                m_memoryOnly.clear();
                break;
            }
            // This segment is used up; reading goes on in the next one, just behind its header.
            m_diskSegment = std::next(s)->number;
            m_diskOffset = kHeaderBytes;
            continue;
        }
        const int fd = ::open(s->path.c_str(), O_RDONLY | O_CLOEXEC);
        std::string block;
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(end - m_diskOffset, kBlock));
        bool ok = fd >= 0;
        // The first pass reads up to 8 MiB. If the record at its start is longer, the second reads
        // exactly that record: a body of 10 MiB gives 10485768 bytes with its head. The bounds
        // keep a damaged length from causing a huge read.
        for (int pass = 0; ok && pass < 2; ++pass) {
            block.resize(want);
            const ssize_t n = ::pread(fd, block.data(), want, static_cast<off_t>(m_diskOffset));
            ok = n == static_cast<ssize_t>(want);
            // A record longer than the block: read it whole.
            if (ok && pass == 0 && want >= kRecordHead) {
                const std::size_t first = kRecordHead + readLe<std::uint32_t>(block.data());
                if (first > want && first <= end - m_diskOffset && first <= kMaxBody + kRecordHead) {
                    want = first;
                    continue;
                }
            }
            break;
        }
        if (fd >= 0)
            ::close(fd);
        if (!ok) {
            logLine("could not read back spool segment \"" + s->path.string() + "\": " + errnoText()
                + "; its unread messages are lost");
            m_diskOffset = end;
            continue;
        }
        std::size_t consumed = 0;
        const bool whole = parseRecords(block, 0, s->path, [&](SpooledMessage&& m, std::size_t) {
            // Messages whose write failed are in the queue under their own numbers but not on
            // disk, so those numbers are stepped over. With m_diskSeq 7 and 8 held in memory only,
            // the next two records become 7 and 9.
            while (!m_memoryOnly.empty() && m_memoryOnly.front() == m_diskSeq) {
                m_memoryOnly.pop_front();
                ++m_diskSeq;
            }
            m.seq = m_diskSeq++;
            m_queue.push_back(std::move(m));
            return m_queue.size() < m_options.backlog;
        }, &consumed);
        m_diskOffset += consumed;
        // Without the check for 0 bytes consumed, a record that can never be completed would be
        // read again forever.
        if (!whole || consumed == 0)
            m_diskOffset = end; // the rest of a torn segment is skipped, as a replay skips it
    }
}

std::uint64_t Inbox::spoolBytes() const
{
    std::uint64_t total = 0;
    for (const Segment& s : m_segments)
        total += s.bytes;
    // The open segment's entry still counts 0 bytes, so adding m_bytes does not count it twice.
    return total + (m_fd >= 0 ? m_bytes : 0);
}

void Inbox::openSegment()
{
    char name[32];
    std::snprintf(name, sizeof name, "%020llu.spool", static_cast<unsigned long long>(m_nextNumber));
    const std::filesystem::path path = m_options.dir / name;
    // O_EXCL refuses a file that already exists, so a segment is never appended to by mistake. On
    // failure m_fd stays negative, and put() tries again with the next message.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        m_spoolError = "could not create spool segment \"" + path.string() + "\": " + errnoText();
        return;
    }
    std::string header(kMagic, sizeof kMagic);
    appendLe(header, kVersion);
    appendLe(header, std::uint32_t{0});
    if (!writeAll(fd, header)) {
        // The file is removed because m_nextNumber has not moved on: the next attempt uses the
        // same name.
        m_spoolError = "could not write spool segment \"" + path.string() + "\": " + errnoText();
        ::close(fd);
        ::unlink(path.c_str());
        return;
    }
    // The new name must survive a power loss as well as what is written to it.
    syncDirectory(m_options.dir);
    ++m_nextNumber;
    m_fd = fd;
    m_bytes = header.size();
    // Differs from m_bytes, which already counts the header, so the next sync() has something to
    // do.
    m_synced = 0;
    m_segments.push_back({m_nextNumber - 1, path, 0, 0});
}

void Inbox::closeSegment(bool sync)
{
    if (m_fd < 0)
        return;
    if (sync && ::fdatasync(m_fd) != 0)
        m_spoolError = "could not sync spool segment \"" + m_segments.back().path.string() + "\": " + errnoText();
    // From here on spoolBytes() and refill() take the size from the entry. After a failed write it
    // leaves out the half-written record, which refill() thus never reads.
    m_segments.back().bytes = m_bytes;
    ::close(m_fd);
    m_fd = -1;
}

void Inbox::put(std::string topic, std::string payload, std::int64_t receivedUtc)
{
    std::string record;
    record.reserve(kRecordHead + kBodyHead + topic.size() + payload.size());
    appendLe(record, static_cast<std::uint32_t>(kBodyHead + topic.size() + payload.size()));
    // Room for the CRC, filled in below once the body it covers is complete.
    appendLe(record, std::uint32_t{0});
    appendLe(record, receivedUtc);
    appendLe(record, static_cast<std::uint32_t>(topic.size()));
    record += topic;
    record += payload;
    const std::uint32_t crc = crc32(record.data() + kRecordHead, record.size() - kRecordHead);
    for (std::size_t i = 0; i < 4; ++i)
        record[4 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);

    std::function<void(bool)> flow;
    std::string failure;
    {
        std::lock_guard lock(m_mutex);
        // Checked before the write, so a segment can pass segmentBytes by up to one record.
        if (m_fd >= 0 && m_bytes >= m_options.segmentBytes)
            closeSegment(true);
        if (m_fd < 0)
            openSegment();
        // Compared afterwards so that the same error, repeated for message after message, is
        // logged once.
        const std::string before = m_spoolError;
        SpooledMessage m{m_nextSeq++, std::move(topic), std::move(payload), receivedUtc};
        // Past the backlog (and for as long as older ones wait on disk) the
        // message stays in its segment alone.
        const bool diskOnly = m_diskSeq != 0 || m_queue.size() >= m_options.backlog;
        bool written = false;
        if (m_fd >= 0) {
            const std::uint64_t offset = m_bytes;
            if (writeAll(m_fd, record)) {
                written = true;
                // The first message to stay on disk alone sets the place where refill() starts;
                // later ones just follow it in the segments.
                if (diskOnly && m_diskSeq == 0) {
                    m_diskSeq = m.seq;
                    m_diskSegment = m_segments.back().number;
                    m_diskOffset = offset;
                }
                m_bytes += record.size();
                m_segments.back().lastSeq = m.seq;
                m_spoolError.clear();
            } else {
                m_spoolError = "could not write spool segment \"" + m_segments.back().path.string() + "\": " + errnoText();
                closeSegment(false);
            }
        }
        if (!m_spoolError.empty() && m_spoolError != before)
            failure = m_spoolError + "; the message is kept in memory only";
        // Only a message that was written can be left to the disk; one that was not is queued even
        // past the backlog. If older ones wait on disk, its number is noted for refill() to step
        // over.
        if (!(written && diskOnly)) {
            if (m_diskSeq != 0)
                m_memoryOnly.push_back(m.seq);
            m_queue.push_back(std::move(m));
        }
        ++m_received;
        // The flag makes this happen once per pause. The message itself has been kept: the
        // listener is only asked to stop more from coming.
        if (m_accepting && spoolBytes() >= m_options.maxBytes) {
            m_accepting = false;
            flow = m_flow;
            failure += (failure.empty() ? "" : "; ") + std::string("the spool holds ")
                + std::to_string(spoolBytes() >> 20) + " MiB, its bound: intake pauses until it shrinks";
        }
    }
    m_ready.notify_one();
    if (!failure.empty())
        logLine(failure);
    if (flow)
        flow(false);
}

std::vector<SpooledMessage> Inbox::take(std::size_t max, std::chrono::milliseconds wait)
{
    std::vector<SpooledMessage> out;
    std::unique_lock lock(m_mutex);
    if (m_queue.empty())
        refill();
    // The flag is kept until a take() clears it, so an interrupt() that comes before the wait
    // still ends it. The result is empty after a timeout or an interruption with nothing queued.
    m_ready.wait_for(lock, wait, [&] { return !m_queue.empty() || m_interrupted; });
    m_interrupted = false;
    while (!m_queue.empty() && out.size() < max) {
        out.push_back(std::move(m_queue.front()));
        m_queue.pop_front();
        // Reading back starts at half the backlog, not after every message: with 1000 it starts
        // once 500 are left and fills up to 1000.
        if (m_queue.size() < m_options.backlog / 2 + 1)
            refill();
    }
    return out;
}

void Inbox::interrupt()
{
    {
        std::lock_guard lock(m_mutex);
        m_interrupted = true;
    }
    m_ready.notify_all();
}

// Says that everything up to seq is stored. Segments go whole and from the oldest on: with ends at
// 100 and 200, confirm(150) removes the first and leaves the second.
void Inbox::confirm(std::uint64_t seq)
{
    bool removed = false;
    std::function<void(bool)> flow;
    {
        std::lock_guard lock(m_mutex);
        // Never past a record still to be read back from its segment.
        m_confirmed = std::max(m_confirmed, m_diskSeq != 0 ? std::min(seq, m_diskSeq - 1) : seq);
        std::error_code ec;
        while (!m_segments.empty()) {
            const Segment& s = m_segments.front();
            const bool open = m_fd >= 0 && m_segments.size() == 1;
            // An open segment without a record yet stays; a closed one without
            // any (its first write failed) goes.
            if ((s.lastSeq == 0 && open) || s.lastSeq > m_confirmed)
                break;
            if (open)
                closeSegment(false); // all of it is in the store: nothing to sync
            std::filesystem::remove(s.path, ec);
            m_segments.pop_front();
            removed = true;
        }
        // Intake pauses at the bound but resumes only below half of it, so that it does not flip
        // with every segment removed.
        if (!m_accepting && spoolBytes() < m_options.maxBytes / 2) {
            m_accepting = true;
            flow = m_flow;
        }
    }
    if (flow)
        flow(true);
    // Makes the removals durable; after a power loss the files could otherwise return and be
    // replayed.
    if (removed)
        syncDirectory(m_options.dir);
    // What arrived since the batch was taken is made durable too: the broker
    // was told long ago that it was received.
    sync();
}

void Inbox::sync()
{
    int fd = -1;
    std::string path;
    {
        std::lock_guard lock(m_mutex);
        if (m_fd < 0 || m_synced == m_bytes)
            return;
        // A copy of the descriptor, so that the sync runs without the lock
        // (put() goes on meanwhile) and a rotation cannot close it under us.
        fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
        path = m_segments.back().path.string();
        // Noted before the sync runs: bytes that put() adds meanwhile make m_bytes differ again,
        // so the next call covers them.
        if (fd >= 0)
            m_synced = m_bytes;
    }
    if (fd < 0)
        return;
    const bool ok = ::fdatasync(fd) == 0;
    // Taken before close(), which may change errno.
    const std::string why = ok ? std::string() : errnoText();
    ::close(fd);
    if (!ok) {
        std::lock_guard lock(m_mutex);
        m_spoolError = "could not sync spool segment \"" + path + "\": " + why;
        // An open segment has at least its header, so 0 never equals m_bytes and the next call
        // tries again.
        m_synced = 0;
    }
}

void Inbox::onFlow(std::function<void(bool)> listener)
{
    // The listener is not told the present state; accepting() gives it, and may be false right
    // after a replay.
    std::lock_guard lock(m_mutex);
    m_flow = std::move(listener);
}

bool Inbox::accepting() const
{
    std::lock_guard lock(m_mutex);
    return m_accepting;
}

std::size_t Inbox::queued() const
{
    // Counts the messages in memory only, not those waiting on disk.
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

std::uint64_t Inbox::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

std::uint64_t Inbox::replayed() const
{
    std::lock_guard lock(m_mutex);
    return m_replayed;
}

std::string Inbox::spoolError() const
{
    // Empty again once a later message has been written.
    std::lock_guard lock(m_mutex);
    return m_spoolError;
}

} // namespace central
