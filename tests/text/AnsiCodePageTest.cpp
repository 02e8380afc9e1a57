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

}  // namespace
}  // namespace vv
