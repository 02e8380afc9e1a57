#pragma once
// Text from a file (an export name, a file name) on its way into one of our
// own line-based outputs: control characters would otherwise forge lines,
// columns or terminal commands.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vv {

// The digits every hexadecimal text of ours is written with.
inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// Each of the eight nibbles of `value` moved into a byte of its own, the
// lowest nibble in the lowest byte.
inline std::uint64_t SpreadNibbles(std::uint32_t value) {
  std::uint64_t x = value;
  x = ((x & 0xFFFF0000u) << 16) | (x & 0xFFFFu);
  x = ((x & 0x0000FF000000FF00ull) << 8) | (x & 0x000000FF000000FFull);
  return ((x & 0x00F000F000F000F0ull) << 4) | (x & 0x000F000F000F000Full);
}

// Eight bytes that each hold a nibble, made into its digit all at once:
// '0' + n, and 7 more where n is 10 or above ('A' - '0' - 10).
inline std::uint64_t NibblesToDigits(std::uint64_t nibbles) {
  const std::uint64_t letters = ((nibbles + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
  return nibbles + 0x3030303030303030ull + letters * 7;
}

// `value` in upper-case hexadecimal, `digits` digits (at most 16), at `out`:
// addresses as export lists, listings and graphs write them. A report
// writes one for every line, so eight digits are made at a time.
inline void WriteHexDigits(std::uint64_t value, int digits, char* out) {
  if constexpr (std::endian::native == std::endian::little) {
    if (digits == 8 || digits == 16) {
      for (int at = digits - 8; at >= 0; at -= 8, value >>= 32) {
        // The highest nibble is written first.
        const std::uint64_t text =
            __builtin_bswap64(NibblesToDigits(SpreadNibbles(static_cast<std::uint32_t>(value))));
        std::memcpy(out + at, &text, 8);
      }
      return;
    }
  }
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[i] = kHexDigits[value & 0xF];
}

// `count` bytes as two upper-case digits each, at `out` (2 * count chars).
inline void WriteHexBytes(const std::uint8_t* bytes, std::size_t count, char* out) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 4 <= count; i += 4) {
      std::uint32_t four;
      std::memcpy(&four, bytes + i, 4);
      // Spread, each byte's nibbles stand low first: swapped, the high one
      // leads as text does.
      std::uint64_t x = SpreadNibbles(four);
      x = ((x & 0x00FF00FF00FF00FFull) << 8) | ((x >> 8) & 0x00FF00FF00FF00FFull);
      const std::uint64_t text = NibblesToDigits(x);
      std::memcpy(out + 2 * i, &text, 8);
    }
  }
  for (; i < count; ++i) {
    out[2 * i] = kHexDigits[bytes[i] >> 4];
    out[2 * i + 1] = kHexDigits[bytes[i] & 0x0F];
  }
}

// Control characters (C0, DEL, C1) written as C escapes: "\t", "\n", "\r",
// "\x1B", and "\u0085" for the C1 range; with `backslash`, "\" as "\\" too,
// so that an escape read back is never a backslash of the text. Everything
// else is kept.
std::u16string EscapeControls(std::u16string_view text, bool backslash = true);

// Only CR and LF written as "\r" and "\n", so one name stays one line of a
// report; text without them is returned unchanged.
std::u16string EscapeLineBreaks(std::u16string_view text);
// Whether EscapeLineBreaks would change text.
bool HoldsLineBreak(std::u16string_view text);

}  // namespace vv
