#pragma once
// UTF-16 text of the system to and from Qt's strings: both are UTF-16, so
// nothing is converted, only copied.

#include <QFile>
#include <QString>
#include <string>
#include <string_view>

#include "platform/text/FileName.h"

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

// A path from a Qt dialog as the system names files: the bytes Qt would
// hand the file system, carried losslessly.
inline std::u16string FileNameFromQt(const QString& path) {
  const QByteArray bytes = QFile::encodeName(path);
  return FileNameToUnicode(
      std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

}  // namespace vv
