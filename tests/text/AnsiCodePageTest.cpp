// 8-bit text under a UTF-8 locale (the tests' own).

#include <gtest/gtest.h>

#include "platform/text/AnsiCodePage.h"

namespace vv {
namespace {

TEST(AnsiCodePage, ConvertsBothWaysAndReplacesWhatDoesNotConvert) {
  EXPECT_EQ(AnsiCodeSet(), "UTF-8");
  struct Case {
    std::string ansi;
    std::u16string unicode;
  };
  const Case roundTrips[] = {
      {"Alpha", u"Alpha"},
      {"Caf\xC3\xA9", u"Caf\u00E9"},
      {"\xE5\x87\xBD\xE6\x95\xB0", u"函数"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"", u""},
  };
  for (const Case& c : roundTrips) {
    EXPECT_EQ(AnsiToUnicode(c.ansi), c.unicode);
    EXPECT_EQ(UnicodeToAnsi(c.unicode), c.ansi);
  }
  // One replacement character per byte that is no UTF-8, none dropped.
  EXPECT_EQ(AnsiToUnicode("Bad\xFF\xFE!"), u"Bad\uFFFD\uFFFD!");
  EXPECT_EQ(AnsiToUnicode("cut\xE5\x87"), u"cut\uFFFD\uFFFD");
  // A lone surrogate cannot be written: it becomes '?'.
  EXPECT_EQ(UnicodeToAnsi(std::u16string(u"a") + char16_t(0xD800) + u"b"), "a?b");
}

// The words of our own lines are converted once and kept; what comes out is
// what converting the whole text gives, however many words there are, how
// long, and whatever stands between them.
TEST(AnsiCodePage, TextOfManyWordsConvertsAsAWhole) {
  std::u16string text = u"; 跳转表 0x6FE55820, 12 项.";
  std::string utf8 = "; \xE8\xB7\xB3\xE8\xBD\xAC\xE8\xA1\xA8 0x6FE55820, 12 \xE9\xA1\xB9.";
  EXPECT_EQ(UnicodeToAnsi(text), utf8);
  EXPECT_EQ(UnicodeToAnsi(text), utf8);  // the second time from what was kept
  // More distinct words than are kept, and words longer than are kept.
  std::u16string many;
  for (char16_t i = 0; i < 600; ++i) {
    many += static_cast<char16_t>(0x4E00 + i);
    if (i % 7 == 0) many += static_cast<char16_t>(0x4E00 + i * 3);
    many += i % 50 == 0 ? std::u16string(40, u'\u00E9') : u" ";
  }
  EXPECT_EQ(UnicodeToAnsi(many), Utf16ToUtf8(many));
  EXPECT_EQ(UnicodeToAnsi(many), Utf16ToUtf8(many));
  // A lone surrogate inside a word still becomes '?' there.
  EXPECT_EQ(UnicodeToAnsi(std::u16string(u"x 函") + char16_t(0xDC00) + u"数 y"),
            "x \xE5\x87\xBD?\xE6\x95\xB0 y");
}

}  // namespace
}  // namespace vv
