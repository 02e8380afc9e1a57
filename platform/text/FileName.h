#pragma once
// The system names files in UTF-16; Linux names them in bytes, in whatever
// code set they were created with. A file name's bytes become UTF-16 as
// UTF-8, and every byte that is not part of valid UTF-8 travels as a lone low
// surrogate U+DC80..U+DCFF, so any name the system is given (a GBK name
// under a zh_CN.GBK locale, a Latin-1 name on a UTF-8 desktop) reaches the
// file system again byte for byte.

#include <filesystem>
#include <string>
#include <string_view>

namespace vv {

std::u16string FileNameToUnicode(std::string_view bytes);
std::string UnicodeToFileName(std::u16string_view name);

inline std::filesystem::path PathOf(std::u16string_view name) {
  return std::filesystem::path(UnicodeToFileName(name));
}

}  // namespace vv
