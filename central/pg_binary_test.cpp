// The binary array form read back, and every malformed field refused
// rather than read past its end.
#include "central/pg_binary.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace central::pg_binary;

// Appends v most significant byte first, by shifts, so the bytes are the same on every host: 700
// (0x2BC) becomes 00 00 02 BC.
void put32(std::string& s, std::uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// An array field: the header, then each element (nothing: NULL).
std::string array(std::vector<std::uint32_t> dims, const std::vector<std::optional<std::string>>& elements,
                  std::uint32_t oid = 700)
{
    std::string s;
    put32(s, static_cast<std::uint32_t>(dims.size()));
    // The has-null flag stays 0 even when an element is NULL. decodeArray reads neither it nor the
    // element type and knows a NULL by its length alone.
    put32(s, 0);
    put32(s, oid);
    for (std::uint32_t d : dims) {
        put32(s, d);
        put32(s, 1);
    }
    for (const auto& e : elements) {
        if (!e) {
            // As a signed 32-bit length this is -1, and no bytes follow it.
            put32(s, 0xFFFFFFFFu);
            continue;
        }
        put32(s, static_cast<std::uint32_t>(e->size()));
        s += *e;
    }
    return s;
}

std::string real(float f)
{
    std::string s;
    put32(s, std::bit_cast<std::uint32_t>(f));
    return s;
}

TEST(PgBinary, RealArraysReadBackWithNullsAsNaN)
{
    std::vector<float> out;
    decodeRealArray(array({3}, {real(1.5f), std::nullopt, real(-2.0f)}), out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], 1.5f);
    EXPECT_TRUE(std::isnan(out[1]));
    EXPECT_EQ(out[2], -2.0f);

    decodeRealArray(array({2, 2}, {real(1), real(2), real(3), real(4)}), out);
    EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 4})) << "two dimensions, row after row";

    // With ndim 0 the decoder returns before it looks for an element. out still held four values,
    // so this also shows that it is cleared first.
    decodeRealArray(array({}, {}), out);
    EXPECT_TRUE(out.empty()) << "an empty array has no dimensions";

    std::string bigEndianInt8(8, '\0');
    bigEndianInt8[7] = 5;
    bigEndianInt8[0] = '\xFF';
    std::vector<std::int64_t> ints;
    // Differing first and last bytes would expose a wrong byte order, and the set top bit a lost
    // sign.
    decodeIntArray(array({2}, {bigEndianInt8, std::string(8, '\xFF')}, 20), ints);
    EXPECT_EQ(ints, (std::vector<std::int64_t>{static_cast<std::int64_t>(0xFF00000000000005ull), -1}));
    std::vector<std::int32_t> ints4;
    decodeIntArray(array({1}, {std::string("\xFF\xFF\xFF\xFE", 4)}, 23), ints4);
    EXPECT_EQ(ints4, (std::vector<std::int32_t>{-2}));
}

TEST(PgBinary, MalformedArraysAreRefused)
{
    // 36 bytes: 12 of header, 8 for the dimension, 8 per element. Cut to 16, the dimension is
    // incomplete; cut to 28, one whole element is left where the header promises two.
    const std::string good = array({2}, {real(1), real(2)});
    struct Case {
        const char* what;
        std::string bytes;
    } const cases[] = {
        {"shorter than its header", good.substr(0, 11)},
        {"dimensions cut off", good.substr(0, 16)},
        {"last element cut off", good.substr(0, good.size() - 1)},
        {"an element missing", good.substr(0, good.size() - 8)},
        {"an element of 8 bytes in a real array", array({1}, {std::string(8, '\0')})},
        {"three dimensions", array({1, 1, 1}, {real(1)})},
    };
    std::vector<float> out;
    for (const Case& c : cases)
        EXPECT_THROW(decodeRealArray(c.bytes, out), central::db::Error) << c.what;
    std::vector<std::int32_t> ints;
    // A NULL real can become NaN, but an integer has no spare value for it, so the callback
    // throws.
    EXPECT_THROW(decodeIntArray(array({1}, {std::nullopt}, 23), ints), central::db::Error) << "NULL in an int array";
}

} // namespace
