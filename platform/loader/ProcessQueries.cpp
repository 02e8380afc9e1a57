// The process's read-only queries: details of exports and modules, what lies
// at an address, the sections' extent and the pages read.

#include <algorithm>

#include "platform/loader/Process.h"
#include "platform/loader/ProcessModule.h"

namespace vv {

namespace {

// ExportNames returns this by reference for an unknown module, so the reference stays valid after
// the call.
const std::vector<std::string_view> kNoNames;

}  // namespace

std::optional<Process::ExportDetails> Process::DetailsOfName(HMODULE module,
                                                             std::size_t nameIndex) const {
  const Module* m = Find(module);
  if (m == nullptr || nameIndex >= m->exports.names.size()) return std::nullopt;
  ExportDetails details;
  const std::uint16_t index = m->exports.nameIndices[nameIndex];
  if (index == 0xFFFF) return details;  // no ordinal table entry for the name
  // Ordinals are offset by the directory's base: with ordinalBase 1, function index 0 is ordinal
  // 1.
  details.ordinal = m->exports.ordinalBase + index;
  details.address = GetProcAddressByOrdinal(module, details.ordinal);
  // The raw table entry is reported even when Function below rejects it as zero or outside the
  // image.
  if (auto rva = m->exports.functions.le32(std::uint64_t{index} * 4)) details.rva = *rva;
  // Only a forwarder's RVA lies inside the export directory, where a string names its target; one
  // byte past the longest export name is read.
  if (const auto function = m->Function(index); function && function->second)
    details.forwarder = m->image->cstring(function->first, kMaxExportNameLength + 1);
  return details;
}

// modules_ is keyed by base, so the last module based at or below addr is the only candidate; it
// holds addr only if the offset is within its image. Below every base, upper_bound gives begin and
// the answer is null.
const Process::Module* Process::Holding(std::uint64_t addr) const {
  auto it = modules_.upper_bound(addr);
  if (it == modules_.begin()) return nullptr;
  const Module* m = std::prev(it)->second.get();
  return addr - m->base < m->image->size() ? m : nullptr;
}

std::optional<Process::ImportTarget> Process::ImportAt(std::uint64_t addr) const {
  const Module* m = Holding(addr);
  if (m == nullptr) return std::nullopt;
  const auto rva = static_cast<std::uint32_t>(addr - m->base);
  // imports is sorted by slot RVA; only an address exactly at a slot's start matches, and one
  // inside a slot matches none.
  auto it = std::lower_bound(m->imports.begin(), m->imports.end(), rva,
                             [](const ImportSlot& s, std::uint32_t r) { return s.rva < r; });
  if (it == m->imports.end() || it->rva != rva) return std::nullopt;
  return ImportTarget{it->library, it->function, it->ordinal};
}

const std::vector<ImportSlot>& Process::Imports(HMODULE module) const {
  static const std::vector<ImportSlot> kNone;
  const Module* m = Find(module);
  return m == nullptr ? kNone : m->imports;
}

std::optional<Process::ExportTarget> Process::ExportAt(std::uint64_t addr) const {
  const Module* m = Holding(addr);
  if (m == nullptr) return std::nullopt;
  // Only an export's exact code start matches; the value is the index of its first name.
  auto it = m->exportAt.find(static_cast<std::uint32_t>(addr - m->base));
  if (it == m->exportAt.end()) return std::nullopt;
  return ExportTarget{m->fileName, m->exports.names[it->second]};
}

std::uint64_t Process::NextExportAfter(std::uint64_t addr) const {
  const Module* m = Holding(addr);
  if (m == nullptr) return 0;
  const auto rva = static_cast<std::uint32_t>(addr - m->base);
  // Example: with starts 0x1000 and 0x2000, RVA 0x1000 gives base + 0x2000; past the last start it
  // gives the image's end, and 0 means no module.
  const auto next = std::upper_bound(m->exportStarts.begin(), m->exportStarts.end(), rva);
  return m->base + (next == m->exportStarts.end() ? m->image->size() : *next);
}

std::optional<Process::ModuleDetails> Process::DetailsOfModule(HMODULE module) const {
  const Module* m = Find(module);
  if (m == nullptr) return std::nullopt;
  ModuleDetails details{m->path,
                        m->headers.imageBase,
                        static_cast<std::uint32_t>(m->exports.functions.size() / 4),
                        {}};
  for (const Error& e : m->skipped) details.skipped.push_back(e.message());
  details.machine = m->headers.format->machine;
  details.hybrid = m->hybrid;
  return details;
}

const PeFormat& Process::FormatAt(std::uint64_t addr) const {
  const Module* m = Holding(addr);
  if (m == nullptr) return *format_;
  const std::uint64_t rva = addr - m->base;
  // The last range that starts at or before the address, if it holds it.
  auto it = std::upper_bound(m->codeMap.begin(), m->codeMap.end(), rva,
                             [](std::uint64_t r, const Module::CodeRange& c) { return r < c.rva; });
  // A range holds rva when rva minus its start is below its length; otherwise, and always for an
  // empty code map, the module's header format applies.
  if (it != m->codeMap.begin() && rva - std::prev(it)->rva < std::prev(it)->length)
    return *std::prev(it)->format;
  return *m->headers.format;
}

const std::vector<std::string_view>& Process::ExportNames(HMODULE module) const {
  const Module* m = Find(module);
  return m == nullptr ? kNoNames : m->exports.names;
}

// Counts the bytes from addr to the end of the headers, the section holding it, or the gap before
// the next section; the loop relies on sections in ascending RVA order.
std::uint64_t Process::SectionBytesAt(std::uint64_t addr) const {
  const Module* holding = Holding(addr);
  if (holding == nullptr) return 0;
  const Module& m = *holding;
  const std::uint64_t rva = addr - m.base;
  std::uint64_t end = m.image->size();
  if (rva < m.headers.headerBytes) end = m.headers.headerBytes;
  for (const SectionInfo& s : m.headers.sections) {
    if (rva < s.rva) {
      end = std::min<std::uint64_t>(end, s.rva);
      break;
    }
    // Example: a section at 0x1000 of size 0x500 and addr at RVA 0x1200 gives 0x1500 - 0x1200 =
    // 0x300.
    if (rva < std::uint64_t{s.rva} + s.size) {
      end = std::uint64_t{s.rva} + s.size;
      break;
    }
  }
  return end - rva;
}

std::optional<Process::ModuleLayout> Process::ModuleAt(std::uint64_t addr) const {
  const Module* m = Holding(addr);
  if (m == nullptr) return std::nullopt;
  return ModuleLayout{m->base, &m->headers};
}

const SectionInfo* Process::SectionAt(std::uint64_t addr) const {
  const Module* m = Holding(addr);
  if (m == nullptr) return nullptr;
  const std::uint64_t rva = addr - m->base;
  const auto& sections = m->headers.sections;
  // This finds the last section starting at or before rva; an RVA in a gap or in the headers gives
  // null.
  auto it = std::upper_bound(sections.begin(), sections.end(), rva,
                             [](std::uint64_t r, const SectionInfo& s) { return r < s.rva; });
  if (it == sections.begin()) return nullptr;
  --it;
  return rva - it->rva < it->size ? &*it : nullptr;
}

std::optional<std::string> Process::FileChanged(HMODULE module) const {
  const Module* m = Find(module);
  return m == nullptr ? std::nullopt : m->image->Changed();
}

std::size_t Process::PagesRead() const {
  std::size_t pages = 0;
  for (const auto& [base, m] : modules_) pages += m->image->pagesMade();
  return pages;
}

}  // namespace vv
