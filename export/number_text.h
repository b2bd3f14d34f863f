// The numbers of Arkivo's text: values with three decimals and times of day,
// exactly as printf prints them in the C locale, several times faster.
#pragma once

#include <cstddef>
#include <cstdint>

namespace arkivo {

// "%.3f" of the value widened to 64 bits, in the C locale, written at out.
// Returns the end of the text. out must have room for kMaxFixed3Chars
// characters: the text is shorter, and the bytes after its end are scratch.
inline constexpr std::size_t kMaxFixed3Chars = 48;
char* appendFixed3(char* out, float value);

// "%.2d" of a number that is not negative.
char* appendTwoDigits(char* out, std::uint64_t v);

// "%.2d:%.2d:%.2d" of the hours (not wrapped), minutes and seconds of t seconds.
char* appendTime(char* out, std::uint64_t t);

} // namespace arkivo
