#include "platform/text/AnsiCodePage.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "platform/text/FileName.h"

namespace vv {

namespace {

// One conversion direction, opened once. iconv descriptors are not shared
// between threads, so each thread that converts opens its own.
class Converter {
 public:
  Converter(const std::string& to, const std::string& from)
      : cd_(iconv_open(to.c_str(), from.c_str())) {
    if (cd_ == reinterpret_cast<iconv_t>(-1))
      throw std::runtime_error("iconv cannot convert " + from + " to " + to);
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts `in`; on a sequence it cannot convert, appends `replacement`,
  // skips `skip` input bytes and goes on.
  std::string Run(std::string_view in, std::string_view replacement, std::size_t skip) {
    std::string out;
    out.resize(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    while (srcLeft > 0) {
      if (iconv(cd_, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1)) break;
      if (errno == E2BIG) {
        const std::size_t used = dst - out.data();
        out.resize(out.size() * 2);
        dst = out.data() + used;
        dstLeft = out.size() - used;
        continue;
      }
      // EILSEQ or an incomplete sequence at the end: replace and step over.
      if (dstLeft < replacement.size()) {
        const std::size_t used = dst - out.data();
        out.resize(out.size() * 2 + replacement.size());
        dst = out.data() + used;
        dstLeft = out.size() - used;
      }
      std::copy(replacement.begin(), replacement.end(), dst);
      dst += replacement.size();
      dstLeft -= replacement.size();
      const std::size_t step = std::min(skip, srcLeft);
      src += step;
      srcLeft -= step;
    }
    out.resize(dst - out.data());
    return out;
  }

 private:
  iconv_t cd_;
};

std::string_view AsBytes(std::u16string_view s) {
  return {reinterpret_cast<const char*>(s.data()), s.size() * 2};
}

std::u16string FromBytes(const std::string& bytes) {
  std::u16string out(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                   (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return out;
}

constexpr std::string_view kReplacementLE("\xFD\xFF", 2);  // U+FFFD in UTF-16LE

Converter& ToUnicode(const std::string& codeset) {
  thread_local Converter utf8("UTF-16LE", "UTF-8");
  if (codeset == "UTF-8") return utf8;
  thread_local Converter ansi("UTF-16LE", codeset);
  return ansi;
}

Converter& FromUnicode(const std::string& codeset) {
  thread_local Converter utf8("UTF-8", "UTF-16LE");
  if (codeset == "UTF-8") return utf8;
  thread_local Converter ansi(codeset, "UTF-16LE");
  return ansi;
}

// Appends `text` unchanged, one code unit a character, when all of it is
// ASCII: every codeset a locale can have keeps ASCII as it is. Otherwise
// appends nothing and answers false.
template <class To, class From>
bool AppendAscii(std::basic_string_view<From> text, std::basic_string<To>& out) {
  // Two plain loops the compiler vectorises: the test, then the copy.
  unsigned high = 0;
  for (From c : text) high |= static_cast<std::make_unsigned_t<From>>(c);
  if (high >= 0x80) return false;
  const std::size_t start = out.size();
  out.resize(start + text.size());
  To* dst = out.data() + start;
  for (std::size_t i = 0; i < text.size(); ++i) dst[i] = static_cast<To>(text[i]);
  return true;
}

}  // namespace

const std::string& AnsiCodeSet() {
  static const std::string codeset = [] {
    std::string name = nl_langinfo(CODESET);
    // The C/POSIX locale says ASCII; a Linux user means UTF-8.
    if (name.empty() || name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII" ||
        name == "utf8" || name == "UTF8")
      return std::string("UTF-8");
    return name;
  }();
  return codeset;
}

void AppendAnsiToUnicode(std::string_view text, std::u16string& out) {
  if (!AppendAscii(text, out))
    out += FromBytes(ToUnicode(AnsiCodeSet()).Run(text, kReplacementLE, 1));
}

void AppendUnicodeToAnsi(std::u16string_view text, std::string& out) {
  if (AppendAscii(text, out)) return;
  // Our own lines (a listing's comments, a report's notes) repeat the same
  // few words between numbers and addresses. Each run of non-ASCII
  // characters is converted once a thread and kept, up to a bound; a
  // conversion costs thousands of instructions, a look-up a few dozen.
  // Code pages are stateless and keep ASCII as it is, so the runs converted
  // apart give the bytes the whole text converted at once gives.
  constexpr std::size_t kMaxRuns = 256, kMaxRunLength = 32;
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::u16string_view s) const {
      return std::hash<std::u16string_view>{}(s);
    }
  };
  thread_local std::unordered_map<std::u16string, std::string, Hash, std::equal_to<>> runs;
  Converter& convert = FromUnicode(AnsiCodeSet());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size() && text[end] < 0x80) ++end;
    for (; i < end; ++i) out += static_cast<char>(text[i]);
    while (end < text.size() && text[end] >= 0x80) ++end;
    if (end == i) break;
    const std::u16string_view run = text.substr(i, end - i);
    auto known = runs.find(run);
    if (known == runs.end()) {
      if (runs.size() >= kMaxRuns || run.size() > kMaxRunLength) {
        // Text from a file, most likely: the rest in one conversion.
        out += convert.Run(AsBytes(text.substr(i)), "?", 2);
        return;
      }
      known = runs.emplace(run, convert.Run(AsBytes(run), "?", 2)).first;
    }
    out += known->second;
    i = end;
  }
}

std::u16string AnsiToUnicode(std::string_view text) {
  std::u16string out;
  AppendAnsiToUnicode(text, out);
  return out;
}

std::string UnicodeToAnsi(std::u16string_view text) {
  std::string out;
  AppendUnicodeToAnsi(text, out);
  return out;
}

std::u16string FileNameForDisplay(std::u16string_view name) {
  return AnsiToUnicode(UnicodeToFileName(name));
}

std::u16string Decimal(std::uint64_t value) { return Utf8ToUtf16(std::to_string(value)); }

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  if (!AppendAscii(text, out)) out = FromBytes(ToUnicode("UTF-8").Run(text, kReplacementLE, 1));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  if (!AppendAscii(text, out)) out = FromUnicode("UTF-8").Run(AsBytes(text), "?", 2);
  return out;
}

}  // namespace vv
