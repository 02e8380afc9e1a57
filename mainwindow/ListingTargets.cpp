#include "mainwindow/ListingTargets.h"

#include <QString>

#include "platform/winapi/QtText.h"

namespace vv {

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
  if (result.Name.empty() || result.Name.front() == u'#') return std::nullopt;  // by ordinal
  return result;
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
