#pragma once
// The "ANSI code page" of the system: the codeset of the current locale.
// 8-bit text (export names, instruction text, report files) goes through it
// on its way to and from UTF-16. The plain C locale counts as UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

namespace vv {

// Bytes that do not form a character of the code page become U+FFFD, one per
// offending byte, so a name never loses characters silently.
std::u16string AnsiToUnicode(std::string_view text);
// Characters the code page cannot hold become '?', as on Windows.
std::string UnicodeToAnsi(std::u16string_view text);

// The same, appending to `out`: the listing converts a line at a time and
// reuses its buffers.
void AppendAnsiToUnicode(std::string_view text, std::u16string& out);
void AppendUnicodeToAnsi(std::u16string_view text, std::string& out);

// The codeset name iconv is given, e.g. "UTF-8" or "GBK".
const std::string& AnsiCodeSet();

// A file name as the user should read it: its bytes decoded with the code
// page, whatever bytes the file system holds.
std::u16string FileNameForDisplay(std::u16string_view name);

// UTF-16 <-> UTF-8, independent of the locale (for messages and tests).
std::u16string Utf8ToUtf16(std::string_view text);
// A number in decimal digits, for our own messages.
std::u16string Decimal(std::uint64_t value);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace vv
