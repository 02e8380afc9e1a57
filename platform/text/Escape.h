#pragma once
// Text from a file (an export name, a file name) on its way into one of our
// own line-based outputs: control characters would otherwise forge lines,
// columns or terminal commands.

#include <cstdint>
#include <string>
#include <string_view>

namespace vv {

// The digits every hexadecimal text of ours is written with.
inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// `value` in upper-case hexadecimal, `digits` digits (at most 16), at `out`:
// addresses as export lists, listings and graphs write them.
inline void WriteHexDigits(std::uint64_t value, int digits, char* out) {
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[i] = kHexDigits[value & 0xF];
}

// Control characters (C0, DEL, C1) written as C escapes: "\t", "\n", "\r",
// "\x1B", and "\u0085" for the C1 range; with `backslash`, "\" as "\\" too,
// so that an escape read back is never a backslash of the text. Everything
// else is kept.
std::u16string EscapeControls(std::u16string_view text, bool backslash = true);

// Only CR and LF written as "\r" and "\n", so one name stays one line of a
// report; text without them is returned unchanged.
std::u16string EscapeLineBreaks(std::u16string_view text);

}  // namespace vv
