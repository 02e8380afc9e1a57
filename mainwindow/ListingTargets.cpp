/*
 * Reads what a listing line refers to and finds it in the module tree, and parses what the user
 * types to go somewhere. TargetOfLine takes the part after " ; " and splits it at the last '!'
 * into module and name. FindExportNode looks that name up among each matching module's children,
 * and FindExportAt looks up an address the same way, trying a given module first. ParseGoTo tells
 * an ordinal ("#"), an offset ("+") and a plain hexadecimal address apart.
 */
#include "mainwindow/ListingTargets.h"

#include <QString>

#include "platform/winapi/QtText.h"

namespace vv {

// For example, "call x ; user32!MessageBoxA" gives Module "user32" and Name "MessageBoxA". With no
// '!', only Name is set.
std::optional<TLineTarget> TargetOfLine(std::u16string_view Line) {
  const std::size_t at = Line.find(u" ; ");
  if (at == std::u16string_view::npos) return std::nullopt;
  const std::u16string_view target = Line.substr(at + 3);
  if (target.empty() || target.front() == u'"') return std::nullopt;  // a string
  const std::size_t bang = target.rfind(u'!');
  TLineTarget result;
  if (bang != std::u16string_view::npos) {
    result.Module = std::u16string(target.substr(0, bang));
    result.Name = std::u16string(target.substr(bang + 1));
  } else {
    result.Name = std::u16string(target);
  }
  // A name such as "#12" is an import by ordinal and has no name to find.
  if (result.Name.empty() || result.Name.front() == u'#') return std::nullopt;  // by ordinal
  return result;
}

PVirtualNode FindExportAt(const TModuleTree& Tree, std::uint64_t address, PVirtualNode module) {
  // Address 0 marks lines of no instruction, so it matches nothing.
  if (address == 0) return nullptr;
  auto in = [&Tree, address](PVirtualNode m) -> PVirtualNode {
    for (PVirtualNode e = Tree.GetFirstChild(m); e != nullptr; e = Tree.GetNextSibling(e))
      if (Tree.GetNodeData(e)->Address == address) return e;
    return nullptr;
  };
  // The given module is searched first so that a hit there wins, and it is skipped in the pass
  // over all modules.
  if (module != nullptr)
    if (PVirtualNode e = in(module)) return e;
  for (PVirtualNode m = Tree.GetFirst(); m != nullptr; m = Tree.GetNextSibling(m))
    if (m != module)
      if (PVirtualNode e = in(m)) return e;
  return nullptr;
}

namespace {

// Digits of `base` only, at most `max` of them; nothing else.
std::optional<std::uint64_t> Number(std::u16string_view text, int base, std::size_t max) {
  // Capping the digit count keeps the value from overflowing: 16 hexadecimal digits fit 64 bits.
  if (text.empty() || text.size() > max) return std::nullopt;
  std::uint64_t value = 0;
  for (const char16_t c : text) {
    int digit;
    if (c >= u'0' && c <= u'9')
      digit = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f')
      digit = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F')
      digit = c - u'A' + 10;
    else
      return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
  }
  return value;
}

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.remove_suffix(1);
  return text;
}

// A hexadecimal number as a reader writes it: 1A2B, 0x1A2B or 1A2Bh.
std::optional<std::uint64_t> HexNumber(std::u16string_view text) {
  // A prefix or suffix is removed only when digits remain. "0x" or "h" alone then fails as a
  // non-digit.
  if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X'))
    text.remove_prefix(2);
  else if (text.size() > 1 && (text.back() == u'h' || text.back() == u'H'))
    text.remove_suffix(1);
  return Number(text, 16, 16);
}

}  // namespace

std::optional<TGoTo> ParseGoTo(std::u16string_view text) {
  text = Trim(text);
  if (text.empty()) return std::nullopt;
  if (text.front() == u'#') {
    const std::u16string_view digits = Trim(text.substr(1));
    // "#0x1F" gives ordinal 31 and "#12" gives 12. "#70000" parses but is above 0xFFFF, so it
    // gives nothing.
    auto ordinal = digits.size() > 2 && (digits[1] == u'x' || digits[1] == u'X')
                       ? HexNumber(digits)
                       : Number(digits, 10, 5);
    if (!ordinal || *ordinal > 0xFFFF) return std::nullopt;
    return TGoTo{TGoTo::Kind::Ordinal, *ordinal};
  }
  if (text.front() == u'+') {
    // "+1000" gives offset 0x1000. The offset is limited to 32 bits.
    auto rva = HexNumber(Trim(text.substr(1)));
    if (!rva || *rva > 0xFFFFFFFFu) return std::nullopt;
    return TGoTo{TGoTo::Kind::Rva, *rva};
  }
  // "401000h" gives address 0x401000. Zero is rejected.
  auto address = HexNumber(text);
  if (!address || *address == 0) return std::nullopt;
  return TGoTo{TGoTo::Kind::Address, *address};
}

PVirtualNode FindExportNode(const TModuleTree& Tree, const TLineTarget& Target) {
  const QString module = ToQString(Target.Module);
  for (PVirtualNode m = Tree.GetFirst(); m != nullptr; m = Tree.GetNextSibling(m)) {
    const TModuleNode* data = Tree.GetNodeData(m);
    // Windows names libraries without regard to case.
    if (!Target.Module.empty() && ToQString(data->Text).compare(module, Qt::CaseInsensitive) != 0)
      continue;
    for (PVirtualNode e = Tree.GetFirstChild(m); e != nullptr; e = Tree.GetNextSibling(e))
      if (Tree.GetNodeData(e)->Text == Target.Name) return e;
  }
  return nullptr;
}

}  // namespace vv
