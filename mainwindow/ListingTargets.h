#pragma once
// Following what a listing line names: "module!name" after " ; " on an
// annotated line, found among the exports of the modules in the tree.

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

// The export node of a module whose file name is Module (in any case) and
// whose name is Name; null when the tree has none.
PVirtualNode FindExportNode(const TModuleTree& Tree, const TLineTarget& Target);

}  // namespace vv
