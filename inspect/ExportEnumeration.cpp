#include "inspect/ExportEnumeration.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/loader/Process.h"
#include "platform/text/AnsiCodePage.h"

namespace vv {

namespace {

constexpr std::uint64_t kNtExportDirectory =
    0x78;  // NT signature, file header, 96 bytes of optional header
constexpr std::uint64_t kExportDirectorySize = 0x28;

// The names of the image's export name table that can be read inside the
// image, in table order. A missing directory or a table that leaves the image
// gives what fits; an unset entry (RVA 0) and a name without its NUL inside
// the image are left out.
std::vector<std::string_view> ReadExportNames(ByteView image) {
  std::vector<std::string_view> names;
  auto lfanew = image.le32(0x3C);
  if (!lfanew || static_cast<std::int32_t>(*lfanew) < 0) return names;
  auto exportRva = image.le32(std::uint64_t{*lfanew} + kNtExportDirectory);
  if (!exportRva || *exportRva == 0) return names;
  auto dir = image.sub(*exportRva, kExportDirectorySize);
  if (!dir) return names;

  const std::uint64_t count = std::min<std::uint64_t>(*dir->le32(0x18), kMaxExportNames);
  const ByteView table = image.tail(*dir->le32(0x20)).prefix(count * 4);
  names.reserve(table.size() / 4);
  for (std::uint64_t i = 0; i + 4 <= table.size(); i += 4) {
    // RVA 0 is the DOS header: an unset entry, never a name.
    const std::uint32_t rva = *table.le32(i);
    if (rva == 0) continue;
    if (auto name = image.cstring(rva, image.size())) names.push_back(*name);
  }
  return names;
}

}  // namespace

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

  const std::vector<std::string_view> names = ReadExportNames(CurrentProcess().Memory().view(base));
  TModuleNode* module = ModuleTree.GetNodeData(ModuleNode);
  if (module == nullptr) return;
  module->Tag = static_cast<std::int32_t>(names.size());
  module->Text = ExtractModuleName(FileName);
  module->NodeType = TNodeType::ntRoot;

  TreeUpdate update(ModuleTree);
  for (std::string_view raw : names) {
    TModuleNode* data = ModuleTree.GetNodeData(ModuleTree.AddChild(ModuleNode));
    data->NodeType = TNodeType::ntChild;
    data->Text = TrimName(AnsiToUnicode(raw));
    data->Tag = 0;
    // Looked up by the trimmed name, which may differ from the table's.
    data->Address = GetProcAddress(base, UnicodeToAnsi(data->Text).c_str());
  }
}

}  // namespace vv
