/*
 * Makes UTF-16 text safe for our line-based outputs. EscapeControls rewrites every C0, DEL and C1
 * code unit as a C escape. EscapeLineBreaks rewrites only CR and LF. HoldsLineBreak applies the
 * same CR/LF test, telling beforehand whether EscapeLineBreaks would change anything.
 */
#include "platform/text/Escape.h"

#include <algorithm>

namespace vv {

namespace {

// The characters EscapeLineBreaks writes as escapes.
bool IsLineBreak(char16_t c) { return c == u'\r' || c == u'\n'; }

void AppendHexEscape(char16_t c, int digits, std::u16string& out) {
  out += digits == 2 ? u"\\x" : u"\\u";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out += static_cast<char16_t>(kHexDigits[(c >> shift) & 0xF]);
}

}  // namespace

std::u16string EscapeControls(std::u16string_view text, bool backslash) {
  std::u16string out;
  // The reserve covers text with nothing to escape; each escape grows the string past it.
  out.reserve(text.size());
  for (char16_t c : text) {
    switch (c) {
      case u'\t':
        out += u"\\t";
        break;
      case u'\n':
        out += u"\\n";
        break;
      case u'\r':
        out += u"\\r";
        break;
      case u'\\':
        out += backslash ? u"\\\\" : u"\\";
        break;
      default:
        if (c < 0x20 || c == 0x7F)
          AppendHexEscape(c, 2, out);
        else if (c >= 0x80 && c <= 0x9F)
          AppendHexEscape(c, 4, out);
        else
          out += c;
    }
  }
  return out;
}

bool HoldsLineBreak(std::u16string_view text) {
  return std::any_of(text.begin(), text.end(), IsLineBreak);
}

std::u16string EscapeLineBreaks(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c == u'\r')
      out += u"\\r";
    else if (c == u'\n')
      out += u"\\n";
    else
      out += c;
  }
  return out;
}

}  // namespace vv
