/*
 * Builds the tool tips for module and export nodes, and turns the loader's failure reasons into
 * reader text. TModuleTable keys each module node to its TModuleInfo, and DemangledOf reaches that
 * info through the export node's parent. Each hint is joined line by line with Line. Text that
 * comes from a file passes through Shown, which escapes control characters and cuts very long
 * text.
 */
#include "mainwindow/ModuleDetails.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "platform/text/AnsiCodePage.h"
#include "platform/text/Escape.h"
#include "platform/text/FileName.h"

namespace vv {

namespace {

// A lasting empty string, so DemangledOf can return a reference when there is no name; a temporary
// would dangle.
const std::u16string kNone;

std::u16string Hex(std::uint64_t value, int digits) {
  char text[32];
  // Zero-pads to the given width: 0x1000 with 8 digits gives "0x00001000". 32 bytes holds "0x", 16
  // digits and the terminator.
  std::snprintf(text, sizeof text, "0x%0*" PRIX64, digits, value);
  return Utf8ToUtf16(text);
}

// Text from a file as one line of a tip: control characters escaped, a
// very long one cut.
std::u16string Shown(std::u16string_view text) {
  // Up to 4096 characters are shown whole; longer text keeps its first 4096 and notes the full
  // length.
  if (text.size() <= kMaxHintText) return EscapeControls(text, false);
  return EscapeControls(text.substr(0, kMaxHintText), false) + u"… (共 " + Decimal(text.size()) +
         u" 个字符)";
}

std::u16string MachineText(std::uint16_t machine, bool hybrid) {
  char code[16];
  // Four hex digits after the name: 0x1C0 gives " (0x01C0)".
  std::snprintf(code, sizeof code, " (0x%04X)", machine);
  std::u16string text = Utf8ToUtf16(MachineName(machine, hybrid) + code);
  // Only the code map's ranges are decoded as what they are; the rest as
  // the header's machine.
  if (hybrid) text += u", 混合映像: 按代码映射区分 ARM64 与 x64 代码";
  // The hybrid note is added only for hybrid images.
  return text;
}

std::u16string PathText(const std::filesystem::path& path) {
  return Shown(FileNameForDisplay(FileNameToUnicode(path.string())));
}

// Adds a newline before every line but the first, so the hint has no leading or trailing newline.
void Line(std::u16string& hint, std::u16string_view label, const std::u16string& value) {
  if (!hint.empty()) hint += u'\n';
  hint += label;
  hint += value;
}

// The loader's reasons, by their start; the rest of the text (where, or the
// system's words) follows as it is.
struct Reason {
  std::string_view english;
  std::u16string_view chinese;
};
// Tried in order; the first entry whose English text begins the reason is used.
constexpr Reason kReasons[] = {
    {"cannot open the file: ", u"无法打开文件: "},
    {"not a regular file", u"不是普通文件"},
    {"file too large", u"文件过大"},
    {"file too short for a DOS header", u"文件太短, 容不下 DOS 头"},
    {"negative e_lfanew", u"e_lfanew 为负"},
    {"NT headers lie past the end of the file", u"NT 头位于文件末尾之后"},
    {"no MZ signature", u"没有 MZ 签名, 不是 PE 映像"},
    {"no PE signature", u"没有 PE 签名, 不是 PE 映像"},
    {"not a 64-bit x64 image", u"不是 64 位 x64 映像"},
    {"not a 32-bit x86 image", u"不是 32 位 x86 映像"},
    {"too many sections", u"节过多"},
    {"optional header too small", u"可选头太小"},
    {"optional header lies past the end of the file", u"可选头位于文件末尾之后"},
    {"optional header is not PE32+", u"可选头不是 PE32+"},
    {"optional header is not PE32", u"可选头不是 PE32"},
    {"SizeOfImage out of range", u"SizeOfImage 超出范围"},
    {"section table lies past the end of the file", u"节表位于文件末尾之后"},
    {"section lies beyond SizeOfImage", u"节超出 SizeOfImage"},
    {"section overlaps the headers", u"节与文件头重叠"},
    {"section data lies past the end of the file", u"节数据位于文件末尾之后"},
    {"sections overlap", u"节相互重叠"},
    {"no room in the address space for the image", u"地址空间中没有容纳此映像的位置"},
    {"the image cannot sit at its preferred base and its relocations were stripped",
     u"映像无法位于其首选基址, 且重定位信息已被去除"},
};

}  // namespace

std::u16string FailureText(const std::string& reason) {
  // An empty reason gets a fixed "unknown reason" text instead of an empty line.
  if (reason.empty()) return u"未知原因";
  for (const Reason& r : kReasons)
    if (reason.compare(0, r.english.size(), r.english) == 0)
      return std::u16string(r.chinese) + Shown(AnsiToUnicode(reason.substr(r.english.size())));
  // The system's part comes in the locale's code page.
  return Shown(AnsiToUnicode(reason));
}

const TModuleInfo* TModuleTable::Find(PVirtualNode module) const {
  auto it = modules_.find(module);
  return it == modules_.end() ? nullptr : &it->second;
}

const std::u16string& TModuleTable::DemangledOf(const TModuleTree& tree,
                                                PVirtualNode exportNode) const {
  // An export's parent is its module node. An index past the Demangled list gives the empty name.
  const TModuleInfo* info = Find(tree.GetParent(exportNode));
  if (info == nullptr || exportNode->Index >= info->Demangled.size()) return kNone;
  return info->Demangled[exportNode->Index];
}

std::u16string ModuleHint(const TModuleNode& record, const TModuleInfo* info,
                          const Process& process, const TEdition& edition) {
  // A node with no info gets an empty hint.
  if (info == nullptr) return {};
  std::u16string hint;
  const auto details = process.DetailsOfModule(info->Module);
  // With no module or no details, the path comes from the name as opened. It is made absolute and
  // normalized, or left as given if that fails, and the failure reason follows.
  if (info->Module == 0 || !details) {
    std::error_code ec;
    const std::filesystem::path path = PathOf(info->FileName);
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    Line(hint, u"路径: ", PathText(ec ? path : absolute.lexically_normal()));
    Line(hint, u"无法加载: ", FailureText(info->Failure));
    return hint;
  }
  const int digits = edition.AddressDigits;
  Line(hint, u"路径: ", PathText(details->path));
  Line(hint, u"机器: ", MachineText(details->machine, details->hybrid));
  std::u16string base = Hex(info->Module, digits);
  // The preferred base is shown only when the image sits at a different base.
  if (details->preferredBase != info->Module)
    base += u" (首选 " + Hex(details->preferredBase, digits) + u")";
  Line(hint, u"映像基址: ", base);
  Line(hint, u"名称数: ", Decimal(static_cast<std::uint32_t>(record.Tag)));
  Line(hint, u"函数数: ", Decimal(details->functionCount));
  // Parts of the image the loader could not make sense of, and where.
  for (const std::string& skipped : details->skipped)
    Line(hint, u"已跳过: ", Shown(Utf8ToUtf16(skipped)));
  return hint;
}

std::u16string ExportHint(const TModuleNode& record, std::uint32_t index, const TModuleInfo* info,
                          const std::u16string& demangled, const Process& process,
                          const TEdition& edition, bool textCut) {
  std::u16string hint;
  // The full name is repeated only when the view cuts it off.
  if (textCut) Line(hint, u"名称: ", Shown(record.Text));
  if (!demangled.empty()) Line(hint, u"C++ 名称: ", Shown(demangled));
  // Without module info there are no details, so ordinal, RVA and forwarder are left out. An
  // address of 0 is shown as "无".
  const auto details = info == nullptr ? std::nullopt : process.DetailsOfName(info->Module, index);
  if (details) {
    Line(hint, u"序号: ", Decimal(details->ordinal));
    Line(hint, u"RVA: ", Hex(details->rva, 8));
  }
  Line(hint, u"地址: ",
       record.Address == 0 ? std::u16string(u"无") : Hex(record.Address, edition.AddressDigits));
  if (details && details->forwarder)
    Line(hint, u"转发: ", Shown(AnsiToUnicode(*details->forwarder)));
  return hint;
}

}  // namespace vv
