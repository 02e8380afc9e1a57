// File names travel as UTF-16 and reach the file system byte for byte;
// names from files are escaped before they join our own outputs.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vv
