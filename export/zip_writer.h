// A zip archive written front to back into an export's output file, every
// member deflated. A small member is given whole; a large one is streamed as
// pieces that may be compressed on other threads: each piece is a part of one
// deflate stream that ends on a byte boundary, so pieces compressed apart and
// joined in order are that member's data. A streamed member's CRC and sizes
// follow its data in a data descriptor. Members and the whole archive stay
// below 4 GiB (no zip64). Plain C++ on zlib.
#pragma once

#include "export/output_file.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace arkivo {

// One piece of a streamed member, compressed.
struct DeflatedPiece {
    std::string bytes;
    std::uint32_t crc = 0;      // of the text
    std::uint64_t length = 0;   // of the text
};

// Compresses pieces; one per thread, reused from piece to piece.
class PieceDeflater {
public:
    PieceDeflater();
    ~PieceDeflater();
    PieceDeflater(const PieceDeflater&) = delete;
    PieceDeflater& operator=(const PieceDeflater&) = delete;
    PieceDeflater(PieceDeflater&&) noexcept;
    PieceDeflater& operator=(PieceDeflater&&) noexcept;

    // False when zlib ran out of memory.
    bool deflate(std::string_view text, DeflatedPiece& out);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

class ZipWriter {
public:
    // Entries carry the time of modification given as local date and time.
    struct LocalTime {
        int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    };

    ZipWriter(OutputFile& out, const std::string& outputPath, LocalTime modified);

    // Every call returns false with *error set once the output failed or a
    // limit was passed; the output file is then discarded.
    bool addMember(const std::string& name, std::string_view data, std::string* error);

    bool beginMember(const std::string& name, std::string* error);
    bool appendPiece(const DeflatedPiece& piece, std::string* error);
    bool endMember(std::string* error);

    // The central directory: the archive is complete after it.
    bool finish(std::string* error);

private:
    struct Entry {
        std::string name;
        std::uint32_t crc = 0;
        std::uint64_t compressed = 0;
        std::uint64_t length = 0;
        std::uint64_t offset = 0;
        bool streamed = false;
    };

    bool put(const std::string& bytes, std::string* error);
    bool tooLarge(std::string* error);
    std::string localHeader(const Entry& e) const;

    OutputFile& m_out;
    std::string m_outputPath;
    std::uint16_t m_dosTime = 0;
    std::uint16_t m_dosDate = 0;
    std::uint64_t m_offset = 0;
    std::vector<Entry> m_entries;
};

} // namespace arkivo
