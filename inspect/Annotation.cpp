#include "inspect/Annotation.h"

#include <optional>
#include <string_view>

#include "platform/loader/Process.h"
#include "platform/text/AnsiCodePage.h"
#include "platform/text/Escape.h"

namespace vv {

namespace {

constexpr std::size_t kMinStringLength = 4;
constexpr std::size_t kShownStringLength = 60;
constexpr std::size_t kMaxStringScan = 4096;

bool Printable(std::uint32_t c) {
  return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r';
}

// A name from an image, escaped as the export lists escape names: C0, DEL
// and C1 controls (the CSI of an 8-bit terminal among them) and backslashes
// as C escapes, bytes that are no text in the code page as the code page
// replaces them, so it can neither break the line nor command a terminal.
void AppendName(std::string_view name, std::string& out) {
  AppendUnicodeToAnsi(EscapeControls(AnsiToUnicode(name)), out);
}

// A NUL-terminated ASCII or UTF-16LE string of at least four printable
// characters at addr, quoted with C escapes and cut at sixty characters.
std::optional<std::string> StringAt(const Process& process, std::uint64_t addr) {
  const ByteView bytes = process.Memory().readUpTo(addr, kMaxStringScan);
  // Printable ASCII with tabs and line breaks only: escaped as every name
  // is, and the quote too, since the text stands between quotes.
  auto quote = [](const std::u16string& text) {
    std::string out = "\"";
    for (char16_t c : EscapeControls(std::u16string_view(text).substr(0, kShownStringLength))) {
      if (c == u'"') out += '\\';
      out += static_cast<char>(c);
    }
    out += '"';
    if (text.size() > kShownStringLength) out += "...";
    return out;
  };
  for (const unsigned width : {1u, 2u}) {
    std::u16string text;
    bool ended = false;
    for (std::size_t at = 0; at + width <= bytes.size(); at += width) {
      const std::uint32_t c = width == 1 ? bytes.data()[at] : *bytes.le16(at);
      if (c == 0) {
        ended = true;
        break;
      }
      if (!Printable(c)) break;
      text += static_cast<char16_t>(c);
    }
    if (ended && text.size() >= kMinStringLength) return quote(text);
  }
  return std::nullopt;
}

std::optional<std::string> ExportName(const Process& process, std::uint64_t addr) {
  auto target = process.ExportAt(addr);
  if (!target) return std::nullopt;
  std::string out;
  if (!target->module.empty()) {
    AppendName(target->module, out);
    out += '!';
  }
  AppendName(target->name, out);
  return out;
}

std::optional<std::string> ImportName(const Process& process, std::uint64_t addr) {
  auto slot = process.ImportAt(addr);
  if (!slot) return std::nullopt;
  std::string out;
  AppendName(slot->library, out);
  out += '!';
  if (slot->function.empty())
    out += "#" + std::to_string(slot->ordinal);
  else
    AppendName(slot->function, out);
  return out;
}

}  // namespace

std::string DescribeTargets(const Process& process, const DecodedInstruction& instruction,
                            const InstructionSet* set) {
  for (std::size_t i = 0; i < instruction.OperandCount; ++i) {
    const auto [use, target] = instruction.Operands[i];
    switch (use) {
      case OperandAddress::Use::Read:
        if (auto name = ImportName(process, target)) return *name;
        [[fallthrough]];
      case OperandAddress::Use::Formed:
        if (auto text = StringAt(process, target)) return *text;
        break;
      case OperandAddress::Use::Branch:
      case OperandAddress::Use::Constant:
        if (target == 0) break;
        if (auto name = ExportName(process, target)) return *name;
        if (use == OperandAddress::Use::Branch && set != nullptr) {
          const ByteView code = process.Memory().readUpTo(target, InstructionSet::kThunkBytes);
          if (auto slot = set->ThunkSlot(code, target))
            if (auto name = ImportName(process, *slot)) return *name;
        }
        if (use == OperandAddress::Use::Constant)
          if (auto text = StringAt(process, target)) return *text;
        break;
    }
  }
  return {};
}

}  // namespace vv
