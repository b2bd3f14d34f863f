// PostgreSQL's binary result forms, as the store's reader asks for them:
// integers and arrays in network byte order. A field of another shape is a
// db::Error, never a read past its bytes.
#pragma once

#include "central/db.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace central::pg_binary {

// PostgreSQL's binary forms are in network order.
inline std::uint32_t be32(const char* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return std::endian::native == std::endian::little ? __builtin_bswap32(v) : v;
}
inline std::uint64_t be64(const char* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return std::endian::native == std::endian::little ? __builtin_bswap64(v) : v;
}

inline std::int64_t intField(const db::Result& r, int row, int col)
{
    const std::string_view f = r.field(row, col);
    switch (f.size()) {
    case 2:
        return static_cast<std::int16_t>((static_cast<unsigned char>(f[0]) << 8) | static_cast<unsigned char>(f[1]));
    case 4:
        return static_cast<std::int32_t>(be32(f.data()));
    case 8:
        return static_cast<std::int64_t>(be64(f.data()));
    default:
        throw db::Error("unexpected result: an integer of " + std::to_string(f.size()) + " bytes", {}, false);
    }
}

// An array in the binary form: ndim, has-null flag, element type, then per
// dimension its length and lower bound, then every element (in row-major
// order for several dimensions) as its length (-1: NULL) and its bytes.
// take(bytes or nullptr) gets each element in order.
template <class Take>
void decodeArray(std::string_view a, std::size_t elementSize, Take&& take)
{
    auto bad = [] { return db::Error("unexpected result: a malformed array", {}, false); };
    if (a.size() < 12)
        throw bad();
    const std::uint32_t ndim = be32(a.data());
    if (ndim == 0)
        return;
    if (ndim > 2 || a.size() < 12 + 8 * ndim)
        throw bad();
    std::size_t n = 1;
    for (std::uint32_t d = 0; d < ndim; ++d)
        n *= be32(a.data() + 12 + 8 * d);
    std::size_t at = 12 + 8 * ndim;
    for (std::size_t i = 0; i < n; ++i) {
        if (at + 4 > a.size())
            throw bad();
        const auto len = static_cast<std::int32_t>(be32(a.data() + at));
        at += 4;
        if (len == -1) {
            take(nullptr);
            continue;
        }
        if (static_cast<std::size_t>(len) != elementSize || at + elementSize > a.size())
            throw bad();
        take(a.data() + at);
        at += elementSize;
    }
}

// real[]: NULL elements read as NaN.
inline void decodeRealArray(std::string_view a, std::vector<float>& out)
{
    out.clear();
    decodeArray(a, 4, [&](const char* p) { out.push_back(p ? std::bit_cast<float>(be32(p)) : std::numeric_limits<float>::quiet_NaN()); });
}

template <class Int>
void decodeIntArray(std::string_view a, std::vector<Int>& out)
{
    out.clear();
    decodeArray(a, sizeof(Int), [&](const char* p) {
        if (!p)
            throw db::Error("unexpected result: a NULL in an integer array", {}, false);
        out.push_back(sizeof(Int) == 8 ? static_cast<Int>(be64(p)) : static_cast<Int>(static_cast<std::int32_t>(be32(p))));
    });
}

} // namespace central::pg_binary
