#include "export/number_text.h"

#include <bit>
#include <charconv>
#include <cstring>

namespace arkivo {

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The eight decimal digits of v < 10^8, zero-padded, as ASCII in memory
// order (the first digit in the lowest byte): four lanes of two digits worked
// on at once in one 64-bit number. Little-endian hosts only.
std::uint64_t eightDigits(std::uint32_t v)
{
    const std::uint64_t merged = (v / 10000) | (static_cast<std::uint64_t>(v % 10000) << 32);
    const std::uint64_t hundreds = ((merged * 10486) >> 20) & ((0x7FULL << 32) | 0x7FULL);
    const std::uint64_t pairs = ((merged - 100 * hundreds) << 16) + hundreds;
    std::uint64_t tens = (pairs * 103) >> 10;
    tens &= (0xFULL << 48) | (0xFULL << 32) | (0xFULL << 16) | 0xFULL;
    tens += (pairs - 10 * tens) << 8;
    return tens + 0x3030303030303030ULL;
}

int decimalDigits(std::uint64_t v)
{
    int n = 1;
    for (;;) {
        if (v < 10)
            return n;
        if (v < 100)
            return n + 1;
        if (v < 1000)
            return n + 2;
        if (v < 10000)
            return n + 3;
        v /= 10000;
        n += 4;
    }
}

// Decimal digits of v at out, no sign, no padding; written from the last digit
// back, two at a time.
char* appendUnsigned(char* out, std::uint64_t v)
{
    const int n = decimalDigits(v);
    char* p = out + n;
    if (v <= 0xFFFFFFFFu) {
        std::uint32_t w = static_cast<std::uint32_t>(v);
        while (w >= 100) {
            const std::uint32_t pair = (w % 100) * 2;
            w /= 100;
            p -= 2;
            p[0] = kDigitPairs[pair];
            p[1] = kDigitPairs[pair + 1];
        }
        if (w >= 10) {
            p[-2] = kDigitPairs[w * 2];
            p[-1] = kDigitPairs[w * 2 + 1];
        } else {
            p[-1] = static_cast<char>('0' + w);
        }
        return out + n;
    }
    while (v >= 100) {
        const unsigned pair = static_cast<unsigned>(v % 100) * 2;
        v /= 100;
        p -= 2;
        p[0] = kDigitPairs[pair];
        p[1] = kDigitPairs[pair + 1];
    }
    if (v >= 10) {
        p[-2] = kDigitPairs[v * 2];
        p[-1] = kDigitPairs[v * 2 + 1];
    } else {
        p[-1] = static_cast<char>('0' + v);
    }
    return out + n;
}

} // namespace

// At least two digits, as "%.2d" prints a number that is not negative.
char* appendTwoDigits(char* out, std::uint64_t v)
{
    if (v < 100) {
        out[0] = kDigitPairs[v * 2];
        out[1] = kDigitPairs[v * 2 + 1];
        return out + 2;
    }
    return appendUnsigned(out, v);
}

char* appendTime(char* out, std::uint64_t t)
{
    out = appendTwoDigits(out, t / 3600);
    *out++ = ':';
    out = appendTwoDigits(out, (t % 3600) / 60);
    *out++ = ':';
    return appendTwoDigits(out, t % 60);
}

char* appendFixed3(char* out, float value)
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t exponent = (bits >> 23) & 0xFF;
    const std::uint32_t fraction = bits & 0x7FFFFF;

    // value = m · 2^e exactly; the thousandths are m · 1000 · 2^e rounded to
    // the nearest integer, ties to even, as printf rounds the exact binary value.
    std::uint64_t m;
    int e;
    if (exponent == 0xFF) {
        return std::to_chars(out, out + kMaxFixed3Chars, static_cast<double>(value),
                             std::chars_format::fixed, 3).ptr;
    }
    if (exponent == 0) {
        m = fraction;
        e = -149;
    } else {
        m = fraction | 0x800000u;
        e = static_cast<int>(exponent) - 150;
    }
    const std::uint64_t q = m * 1000; // below 2^34
    std::uint64_t thousandths;
    if (e >= 0) {
        if (e > 29) // q · 2^e would not fit in 63 bits
            return std::to_chars(out, out + kMaxFixed3Chars, static_cast<double>(value),
                                 std::chars_format::fixed, 3).ptr;
        thousandths = q << e;
    } else {
        const int k = -e;
        if (k >= 35) {
            thousandths = 0; // q < 2^34 ≤ half of 2^k
        } else {
            thousandths = q >> k;
            const std::uint64_t rest = q & ((std::uint64_t{1} << k) - 1);
            const std::uint64_t half = std::uint64_t{1} << (k - 1);
            // Without a branch: the rounding goes either way as often as not.
            thousandths += static_cast<std::uint64_t>(rest > half) | (static_cast<std::uint64_t>(rest == half) & thousandths);
        }
    }
    *out = '-';
    out += bits >> 31;
    if (std::endian::native == std::endian::little && thousandths < 100000000) {
        // The usual case, below 100000: all eight digits at once, then the
        // leading zeros of the whole part dropped and the point put in.
        const std::uint32_t whole = static_cast<std::uint32_t>(thousandths / 1000);
        const int wholeDigits = 1 + (whole >= 10) + (whole >= 100) + (whole >= 1000) + (whole >= 10000);
        const std::uint64_t digits = eightDigits(static_cast<std::uint32_t>(thousandths));
        const std::uint64_t lead = digits >> (8 * (5 - wholeDigits));
        std::memcpy(out, &lead, 8);
        const std::uint32_t tail = '.' | static_cast<std::uint32_t>(digits >> 40) << 8;
        std::memcpy(out + wholeDigits, &tail, 4);
        return out + wholeDigits + 4;
    }
    out = appendUnsigned(out, thousandths / 1000);
    const unsigned frac = static_cast<unsigned>(thousandths % 1000);
    out[0] = '.';
    out[1] = static_cast<char>('0' + frac / 100);
    out[2] = kDigitPairs[(frac % 100) * 2];
    out[3] = kDigitPairs[(frac % 100) * 2 + 1];
    return out + 4;
}

} // namespace arkivo
