#pragma once
// UTF-16 text of the system to and from Qt's strings: both are UTF-16, so
// nothing is converted, only copied.

#include <QString>
#include <string>
#include <string_view>

namespace vv {

inline QString ToQString(std::u16string_view text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

inline QString ToQString(const char16_t* text) {
  return text == nullptr ? QString() : ToQString(std::u16string_view(text));
}

inline std::u16string ToU16(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                        static_cast<std::size_t>(text.size()));
}

}  // namespace vv
