#include "export/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace arkivo {

namespace {

// The deflate level, from a measurement on a whole one-second day of 17
// channels (53 MB of sheet markup, four threads): level 1 gives 11.99 MB in
// 70 ms, 3 gives 11.06 MB in 108 ms, 5 gives 9.46 MB in 150 ms, 6 gives
// 9.39 MB in 218 ms. Level 5 is the smallest workbook before the time grows
// faster than the size falls.
constexpr int kLevel = 5;
// Level 5 follows a hash chain 32 matches long and cuts it to a quarter once
// a match of 8 bytes is found. Sheet markup repeats in long runs (cell starts,
// styles), so most of that search finds nothing better: measured on one core
// on the same day, a chain of 16 cut after a match of 16 bytes takes 15 % less
// time for a workbook 0.6 % larger (9.52 MB), still no larger than the same
// cells written by the reference library; a chain of 12 is 2.7 % larger.
constexpr int kGoodLength = 16;
constexpr int kLazyLength = 16;
constexpr int kNiceLength = 32;
constexpr int kMaxChain = 16;
// After a sync flush a stream is on a byte boundary; these two bytes are an
// empty last block with fixed codes, which ends it.
constexpr char kLastBlock[] = {0x03, 0x00};
constexpr std::uint64_t kZipLimit = std::numeric_limits<std::uint32_t>::max();

constexpr std::uint16_t kVersionNeeded = 20;   // 2.0: deflate
constexpr std::uint16_t kFlagDescriptor = 1u << 3;
constexpr std::uint16_t kMethodDeflate = 8;

void put16(std::string& s, std::uint32_t v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& s, std::uint64_t v)
{
    put16(s, static_cast<std::uint32_t>(v & 0xFFFF));
    put16(s, static_cast<std::uint32_t>((v >> 16) & 0xFFFF));
}

} // namespace

struct PieceDeflater::State {
    z_stream z{};
    bool ready = false;
};

PieceDeflater::PieceDeflater() : m_state(std::make_unique<State>())
{
    // Raw deflate (negative window bits): the zip entry has no zlib wrapper.
    m_state->ready = deflateInit2(&m_state->z, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

PieceDeflater::~PieceDeflater()
{
    if (m_state && m_state->ready)
        deflateEnd(&m_state->z);
}

PieceDeflater::PieceDeflater(PieceDeflater&&) noexcept = default;
PieceDeflater& PieceDeflater::operator=(PieceDeflater&&) noexcept = default;

bool PieceDeflater::deflate(std::string_view text, DeflatedPiece& out)
{
    // A reset takes the level's search parameters again: the tuning follows it.
    if (!m_state || !m_state->ready || deflateReset(&m_state->z) != Z_OK
        || deflateTune(&m_state->z, kGoodLength, kLazyLength, kNiceLength, kMaxChain) != Z_OK)
        return false;
    z_stream& z = m_state->z;
    out.length = text.size();
    out.crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()),
                                               static_cast<uInt>(text.size())));
    // Markup shrinks to a fifth or less; the output grows when it does not.
    out.bytes.resize(std::max<std::size_t>(4096, text.size() / 4));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    std::size_t done = 0;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(out.bytes.data() + done);
        z.avail_out = static_cast<uInt>(out.bytes.size() - done);
        const int r = ::deflate(&z, Z_SYNC_FLUSH);
        if (r != Z_OK && r != Z_BUF_ERROR)
            return false;
        done = out.bytes.size() - z.avail_out;
        // A flush is complete when input is used up and room was left over.
        if (z.avail_in == 0 && z.avail_out != 0)
            break;
        out.bytes.resize(out.bytes.size() * 2);
    }
    out.bytes.resize(done);
    return true;
}

ZipWriter::ZipWriter(OutputFile& out, const std::string& outputPath, LocalTime modified)
    : m_out(out), m_outputPath(outputPath)
{
    const int year = std::clamp(modified.year, 1980, 2107);
    m_dosDate = static_cast<std::uint16_t>(((year - 1980) << 9) | (modified.month << 5) | modified.day);
    m_dosTime = static_cast<std::uint16_t>((modified.hour << 11) | (modified.minute << 5) | (modified.second / 2));
}

bool ZipWriter::put(const std::string& bytes, std::string* error)
{
    if (!m_out.write(bytes.data(), bytes.size(), error))
        return false;
    m_offset += bytes.size();
    return m_offset < kZipLimit || tooLarge(error);
}

bool ZipWriter::tooLarge(std::string* error)
{
    *error = "Файл \"" + m_outputPath + "\" не записан: книга больше 4 ГБ.";
    return false;
}

std::string ZipWriter::localHeader(const Entry& e) const
{
    std::string h;
    put32(h, 0x04034b50);
    put16(h, kVersionNeeded);
    put16(h, e.streamed ? kFlagDescriptor : 0);
    put16(h, kMethodDeflate);
    put16(h, m_dosTime);
    put16(h, m_dosDate);
    put32(h, e.streamed ? 0 : e.crc);
    put32(h, e.streamed ? 0 : e.compressed);
    put32(h, e.streamed ? 0 : e.length);
    put16(h, static_cast<std::uint32_t>(e.name.size()));
    put16(h, 0); // no extra field
    h += e.name;
    return h;
}

bool ZipWriter::addMember(const std::string& name, std::string_view data, std::string* error)
{
    PieceDeflater deflater;
    DeflatedPiece piece;
    if (!deflater.deflate(data, piece)) {
        *error = "Файл \"" + m_outputPath + "\" не записан: не хватает памяти.";
        return false;
    }
    piece.bytes.append(kLastBlock, sizeof kLastBlock);
    Entry e{name, piece.crc, piece.bytes.size(), piece.length, m_offset, false};
    if (!put(localHeader(e), error) || !put(piece.bytes, error))
        return false;
    m_entries.push_back(std::move(e));
    return true;
}

bool ZipWriter::beginMember(const std::string& name, std::string* error)
{
    Entry e{name, 0, 0, 0, m_offset, true};
    if (!put(localHeader(e), error))
        return false;
    m_entries.push_back(std::move(e));
    return true;
}

bool ZipWriter::appendPiece(const DeflatedPiece& piece, std::string* error)
{
    Entry& e = m_entries.back();
    e.crc = static_cast<std::uint32_t>(crc32_combine(e.crc, piece.crc, static_cast<z_off_t>(piece.length)));
    e.length += piece.length;
    e.compressed += piece.bytes.size();
    if (e.length >= kZipLimit)
        return tooLarge(error);
    return put(piece.bytes, error);
}

bool ZipWriter::endMember(std::string* error)
{
    Entry& e = m_entries.back();
    e.compressed += sizeof kLastBlock;
    std::string tail(kLastBlock, sizeof kLastBlock);
    put32(tail, 0x08074b50);
    put32(tail, e.crc);
    put32(tail, e.compressed);
    put32(tail, e.length);
    return put(tail, error);
}

bool ZipWriter::finish(std::string* error)
{
    const std::uint64_t start = m_offset;
    std::string dir;
    for (const Entry& e : m_entries) {
        put32(dir, 0x02014b50);
        put16(dir, (3u << 8) | kVersionNeeded); // made on Unix
        put16(dir, kVersionNeeded);
        put16(dir, e.streamed ? kFlagDescriptor : 0);
        put16(dir, kMethodDeflate);
        put16(dir, m_dosTime);
        put16(dir, m_dosDate);
        put32(dir, e.crc);
        put32(dir, e.compressed);
        put32(dir, e.length);
        put16(dir, static_cast<std::uint32_t>(e.name.size()));
        put16(dir, 0); // extra field
        put16(dir, 0); // comment
        put16(dir, 0); // disk
        put16(dir, 0); // internal attributes
        put32(dir, 0100644u << 16); // a plain file, rw-r--r--
        put32(dir, e.offset);
        dir += e.name;
    }
    const std::uint64_t size = dir.size();
    put32(dir, 0x06054b50);
    put16(dir, 0); // this disk
    put16(dir, 0); // the directory's disk
    put16(dir, static_cast<std::uint32_t>(m_entries.size()));
    put16(dir, static_cast<std::uint32_t>(m_entries.size()));
    put32(dir, size);
    put32(dir, start);
    put16(dir, 0); // comment
    return put(dir, error);
}

} // namespace arkivo
