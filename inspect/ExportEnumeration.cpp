#include "inspect/ExportEnumeration.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/loader/Process.h"
#include "platform/text/AnsiCodePage.h"

namespace vv {

std::u16string ExtractModuleName(std::u16string_view FileName) {
  const std::size_t cut = FileName.find_last_of(u"\\:/");
  return std::u16string(cut == std::u16string_view::npos ? FileName : FileName.substr(cut + 1));
}

std::u16string TrimName(std::u16string_view Name) {
  std::size_t first = 0;
  std::size_t last = Name.size();
  while (first < last && Name[first] <= u' ') ++first;
  while (last > first && Name[last - 1] <= u' ') --last;
  return std::u16string(Name.substr(first, last - first));
}

void LoadDllExports(TModuleTree& ModuleTree, const std::u16string& FileName,
                    PVirtualNode ModuleNode) {
  HMODULE base = 0;
  try {
    base = LoadLibraryW(FileName);
  } catch (const std::exception&) {
    return;  // as silent as a load that answers 0
  }
  if (base == 0) return;
  ListModuleExports(ModuleTree, CurrentProcess(), base, FileName, ModuleNode);
}

void ListModuleExports(TModuleTree& ModuleTree, const Process& process, HMODULE base,
                       const std::u16string& FileName, PVirtualNode ModuleNode) {
  const std::vector<std::string_view>& names = process.ExportNames(base);
  TModuleNode* module = ModuleTree.GetNodeData(ModuleNode);
  if (module == nullptr) return;
  module->Tag = static_cast<std::int32_t>(names.size());
  module->Text = ExtractModuleName(FileNameForDisplay(FileName));
  module->NodeType = TNodeType::ntRoot;

  TreeUpdate update(ModuleTree);
  for (std::string_view raw : names) {
    TModuleNode* data = ModuleTree.GetNodeData(ModuleTree.AddChild(ModuleNode));
    data->NodeType = TNodeType::ntChild;
    data->Text = TrimName(AnsiToUnicode(raw));
    data->Tag = 0;
    // Looked up by the trimmed name, which may differ from the table's.
    data->Address = process.GetProcAddress(base, UnicodeToAnsi(data->Text));
  }
}

}  // namespace vv
