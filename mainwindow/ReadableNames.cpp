#include "mainwindow/ReadableNames.h"

#include <array>
#include <cstddef>

namespace vv {

namespace {

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::u16string_view text, std::u16string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Whether the "<" or ">" at `at` belongs to an operator's name
// ("operator<", "operator<<", "operator->", "operator>>=") rather than to
// template arguments.
bool InOperatorName(std::u16string_view text, std::size_t at) {
  const std::u16string_view before = text.substr(0, at);
  return EndsWith(before, u"operator") || EndsWith(before, u"operator<") ||
         EndsWith(before, u"operator>") || EndsWith(before, u"operator-");
}

// Where the parameter list starts: the first "(" outside template
// arguments and parentheses that is not the name of operator().
std::size_t ParameterList(std::u16string_view text) {
  int angles = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if ((c == u'<' || c == u'>') && InOperatorName(text, i)) continue;
    if (c == u'<') {
      ++angles;
    } else if (c == u'>') {
      if (angles > 0) --angles;
    } else if (c == u'(' && angles == 0) {
      if (EndsWith(text.substr(0, i), u"operator") && i + 1 < text.size() && text[i + 1] == u')') {
        ++i;  // operator()
        continue;
      }
      return i;
    }
  }
  return std::u16string_view::npos;
}

// Where the qualified name that ends at `end` begins: after the last space
// outside template arguments, with "operator new" and the like kept whole.
std::size_t NameStart(std::u16string_view text, std::size_t end) {
  int angles = 0;
  std::size_t i = end;
  while (i > 0) {
    const char16_t c = text[i - 1];
    if ((c == u'<' || c == u'>') && InOperatorName(text, i - 1)) {
      // part of the operator's name
    } else if (c == u'>') {
      ++angles;
    } else if (c == u'<') {
      if (angles > 0) --angles;
    } else if (c == u' ' && angles == 0) {
      // "operator new", "operator delete[]", "operator int": one name.
      const std::u16string_view before = text.substr(0, i - 1);
      const std::size_t space = before.rfind(u' ');
      const std::u16string_view word =
          space == std::u16string_view::npos ? before : before.substr(space + 1);
      if (!EndsWith(word, u"operator")) break;
    }
    --i;
  }
  return i;
}

}  // namespace

std::u16string ShortCppName(std::u16string_view readable) {
  std::u16string_view text = readable;
  // Microsoft's access and storage words come first.
  static constexpr std::array<std::u16string_view, 6> kLead = {
      u"public: ", u"protected: ", u"private: ", u"virtual ", u"static ", u"[thunk]:"};
  for (bool again = true; again;) {
    again = false;
    for (const std::u16string_view lead : kLead)
      if (StartsWith(text, lead)) {
        text.remove_prefix(lead.size());
        again = true;
      }
  }
  const std::size_t open = ParameterList(text);
  const std::size_t end = open == std::u16string_view::npos ? text.size() : open;
  if (end == 0) return std::u16string(readable);
  const std::size_t start = NameStart(text, end);
  if (start >= end) return std::u16string(readable);
  // The scopes' template arguments, which can run to hundreds of characters
  // before the function's own name, shrink to "<…>"; the function's own and
  // its parameters stay.
  std::u16string shown;
  const std::u16string_view name = text.substr(start, end - start);
  int angles = 0;
  std::size_t from = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    if ((c == u'<' || c == u'>') && InOperatorName(name, i)) {
      if (angles == 0) shown += c;
      continue;
    }
    if (c == u'<') {
      if (angles++ == 0) from = i;
      continue;
    }
    if (c == u'>' && angles > 0) {
      if (--angles == 0) {
        const std::u16string_view arguments = name.substr(from, i + 1 - from);
        const bool scope = name.substr(i + 1, 2) == u"::";
        shown += scope ? std::u16string_view(u"<\u2026>") : arguments;
      }
      continue;
    }
    if (angles == 0) shown += c;
  }
  if (angles != 0) return std::u16string(text.substr(start));  // unbalanced: as it is
  shown += text.substr(end);
  return shown;
}

}  // namespace vv
