#pragma once
// Following what a listing line names: "module!name" after " ; " on an
// annotated line, found among the exports of the modules in the tree.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "inspect/ModuleTree.h"

namespace vv {

struct TLineTarget {
  std::u16string Module;  // empty when the line names no module
  std::u16string Name;
};

// The export an annotated line names; nothing for a string, a plain line or
// a line without a target.
std::optional<TLineTarget> TargetOfLine(std::u16string_view Line);

// The first export node whose address is `address`, among the exports of
// `module` first (null: every module); null when none is.
PVirtualNode FindExportAt(const TModuleTree& Tree, std::uint64_t address,
                          PVirtualNode module = nullptr);

// What "go to" was asked for: an address ("10001A2B", "0x10001A2B"), an
// RVA of the current module ("+1A2B") or one of its ordinals ("#12").
struct TGoTo {
  enum class Kind : std::uint8_t { Address, Rva, Ordinal };
  Kind kind = Kind::Address;
  std::uint64_t value = 0;
};
std::optional<TGoTo> ParseGoTo(std::u16string_view text);

// The export node of a module whose file name is Module (in any case) and
// whose name is Name; null when the tree has none.
PVirtualNode FindExportNode(const TModuleTree& Tree, const TLineTarget& Target);

}  // namespace vv
