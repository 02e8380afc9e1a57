// File names travel as UTF-16 and reach the file system byte for byte;
// names from files are escaped before they join our own outputs.

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "platform/text/Escape.h"
#include "platform/text/FileName.h"

namespace vv {
namespace {

TEST(FileName, AnyBytesSurviveTheRoundTrip) {
  struct Case {
    std::string bytes;
    std::u16string text;
  };
  const Case cases[] = {
      {"plain.dll", u"plain.dll"},
      {"\xE4\xBD\xA0\xE5\xA5\xBD.dll", u"你好.dll"},      // UTF-8
      {"\xF0\x9F\x98\x80", u"\U0001F600"},                // outside the BMP
      {"\xC4\xE3\xBA\xC3", u"\xDCC4\xDCE3\xDCBA\xDCC3"},  // GBK: no UTF-8
      {"\xC0\xAF", u"\xDCC0\xDCAF"},                      // an overlong "/"
      {"\xED\xB3\x84", u"\xDCED\xDCB3\xDC84"},            // a surrogate spelled in UTF-8
      {"a\xE4\xBD", u"a\xDCE4\xDCBD"},                    // cut short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(FileNameToUnicode(c.bytes), c.text);
    EXPECT_EQ(UnicodeToFileName(c.text), c.bytes);
  }
  std::string every;
  for (int b = 1; b < 256; ++b) every += static_cast<char>(b);
  EXPECT_EQ(UnicodeToFileName(FileNameToUnicode(every)), every);
}

TEST(Escape, ControlsBecomeCEscapes) {
  EXPECT_EQ(EscapeControls(u"A\tB\nC\rD\x1B[2J\\E\x7F\x85 é"),
            u"A\\tB\\nC\\rD\\x1B[2J\\\\E\\x7F\\u0085 é");
  EXPECT_EQ(EscapeControls(u"a\\b\x01", false), u"a\\b\\x01");
  EXPECT_EQ(EscapeLineBreaks(u"one\r\ntwo\t\\n"), u"one\\r\\ntwo\t\\n");
}

// Addresses and instruction bytes are written eight digits at a time: every
// digit in every place, as printf writes them.
TEST(HexDigits, EveryDigitInEveryPlaceAsPrintfWritesIt) {
  std::vector<std::uint64_t> values = {
      0, ~std::uint64_t{0}, 0x0123456789ABCDEFull, 0xFEDCBA9876543210ull, 0x6FE55820, 0x80000000};
  for (int place = 0; place < 16; ++place)
    for (std::uint64_t digit = 0; digit < 16; ++digit)
      values.push_back((digit << (4 * place)) | (0x5ull << (4 * ((place + 3) % 16))));
  for (const std::uint64_t value : values)
    for (const int digits : {8, 16, 4}) {
      char expected[32];
      const std::uint64_t shown = digits == 16 ? value : value & ((1ull << (4 * digits)) - 1);
      std::snprintf(expected, sizeof expected, "%0*llX", digits,
                    static_cast<unsigned long long>(shown));
      char written[17] = {};
      WriteHexDigits(value, digits, written);
      EXPECT_EQ(std::string(written, digits), expected) << std::hex << value << " " << digits;
    }

  std::vector<std::uint8_t> bytes(256 + 7);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 0x9D);
  for (std::size_t count : {0, 1, 3, 4, 5, 8, 15, 16, 263}) {
    std::string expected;
    for (std::size_t i = 0; i < count; ++i) {
      char two[3];
      std::snprintf(two, sizeof two, "%02X", bytes[i]);
      expected += two;
    }
    std::string written(2 * count, '-');
    WriteHexBytes(bytes.data(), count, written.data());
    EXPECT_EQ(written, expected) << count;
  }
}

}  // namespace
}  // namespace vv
