#include "platform/loader/Process.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/loader/Imports.h"
#include "platform/loader/PeRecords.h"
#include "platform/loader/ProcessModule.h"
#include "platform/loader/RegularFile.h"
#include "platform/text/FileName.h"

namespace vv {

namespace {

// Where images go when their preferred base is taken, as on Windows.
constexpr std::uint64_t kRelocationArea = 0x10000000;
constexpr std::uint64_t kLowestBase = 0x10000;
// Forwarder chains longer than this are treated as cycles.
constexpr int kMaxForwarderHops = 32;
// The least room the export names of a small file get, however small.
constexpr std::uint64_t kMinExportNameBudget = 1u << 20;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

Process* g_current = nullptr;

}  // namespace

std::shared_ptr<const FolderListings::Listing> FolderListings::Of(const std::string& folder) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = folders_.find(folder); it != folders_.end()) return it->second;
  }
  // Read outside the lock: two threads may read one folder at once, and the
  // first listing kept is the one both use.
  auto listing = std::make_shared<Listing>();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string file = it->path().filename().string();
    listing->emplace(Lower(file), file);
  }
  std::lock_guard lock(mutex_);
  return folders_.try_emplace(folder, std::move(listing)).first->second;
}

namespace {

// Up to `size` bytes from the start of the file; fewer when it shrank.
std::vector<std::uint8_t> ReadHead(const RegularFile& file, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  bytes.resize(file.ReadAt(0, bytes.data(), size));
  return bytes;
}

}  // namespace

Process::Process(const PeFormat& format) : format_(&format), memory_(format.addressLimit) {}

Process::~Process() {
  if (g_current == this) g_current = nullptr;
}

Result<HMODULE> Process::Load(const std::filesystem::path& path) {
  auto opened = RegularFile::Open(path);
  if (!opened) return opened.error();
  RegularFile& file = opened.value();
  const auto key = std::make_pair(file.device(), file.inode());
  if (auto it = byFile_.find(key); it != byFile_.end()) return it->second;
  const std::uint64_t fileSize = file.size();
  if (fileSize > kMaxImageSize) return Fail("file too large");

  // Only the headers are read now; the image's pages are read from the file
  // as they are used.
  std::vector<std::uint8_t> head = ReadHead(file, std::min<std::uint64_t>(fileSize, 4096));
  const std::uint64_t extent = PeHeadersExtent(ByteView(head.data(), head.size()), fileSize);
  if (extent > head.size()) head = ReadHead(file, static_cast<std::size_t>(extent));
  // A name without a folder is found in the working folder, and so are the
  // libraries its forwarders name.
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  const int fd = file.fd();
  auto module =
      Map(ByteView(head.data(), head.size()), fileSize, ec ? path : absolute.lexically_normal(),
          [&](const PeHeaders& h, std::uint64_t delta) {
            file.release();  // the image's from here on
            return ImageBytes::FromFile(fd, fileSize, h, delta);
          });
  if (!module) return module;
  // Known before its forwarders are followed, so a chain that comes back to
  // this file finds this module.
  byFile_.emplace(key, module.value());
  Settle(module.value());
  return module;
}

Result<HMODULE> Process::LoadImage(ByteView file, const std::filesystem::path& path) {
  auto module = Map(file, file.size(), path, [&](const PeHeaders& h, std::uint64_t delta) {
    return ImageBytes::FromMemory(file, h, delta);
  });
  if (module) Settle(module.value());
  return module;
}

HMODULE Process::LoadLibrary(const std::filesystem::path& path) {
  auto module = Load(path);
  if (!module) {
    lastError_ = module.error().message();
    return 0;
  }
  return module.value();
}

Result<HMODULE> Process::Map(ByteView head, std::uint64_t fileSize,
                             const std::filesystem::path& path, const MakeImage& make) {
  // Each image is read as the format of the machine it names, among those
  // of the process's width; any other is refused by the process's own.
  const PeFormat* format = format_;
  if (auto id = IdentifyPe(head))
    if (const PeFormat* own = FormatForMachine(*format_, id->machine)) format = own;
  auto headers = ParsePeHeaders(head, fileSize, *format);
  if (!headers) return headers.error();
  const PeHeaders& h = headers.value();

  std::uint64_t base = h.imageBase;
  const bool preferredFits = base % AddressSpace::kGranularity == 0 && base >= kLowestBase &&
                             memory_.isFree(base, h.sizeOfImage);
  if (!preferredFits) {
    auto found = memory_.findFree(h.sizeOfImage, kRelocationArea);
    if (!found) found = memory_.findFree(h.sizeOfImage, kLowestBase);
    if (!found) return Fail("no room in the address space for the image");
    base = *found;
  }
  // Away from its preferred base an image whose relocations were stripped
  // would mix two bases (relative targets at the new one, absolute operands
  // at the old); Windows refuses to load it, and so do we. An image that
  // simply has no relocation table has nothing to fix and loads anywhere.
  if (base != h.imageBase && h.relocsStripped())
    return Fail("the image cannot sit at its preferred base and its relocations were stripped");

  const ImageBytes& image = memory_.map(base, make(h, base - h.imageBase));

  auto module = std::make_unique<Module>();
  module->base = base;
  module->headers = h;
  module->image = &image;
  module->path = path;
  module->fileName = path.filename().string();
  module->fileSize = fileSize;
  if (!path.empty()) {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::weakly_canonical(path.parent_path(), ec);
    module->folder = (ec ? path.parent_path() : folder).string();
  }
  if (auto problem = image.RelocationProblem()) module->skipped.push_back(*problem);
  IndexExports(*module);
  if (h.is64()) ReadHybridMetadata(*module);
  module->imports = ReadImports(image, h, module->skipped);
  modules_.emplace(base, std::move(module));
  return base;
}

const Process::Module* Process::Find(HMODULE module) const {
  auto it = modules_.find(module);
  return it == modules_.end() ? nullptr : it->second.get();
}

void Process::IndexExports(Module& m) {
  ExportIndex& index = m.exports;
  index.dir = m.headers.dirs[kDirExport];
  using Dir = pe::ExportDirectory;
  auto dir = m.image->read(index.dir.rva, Dir::kSize);
  if (index.dir.rva == 0) return;
  if (!dir) {
    m.skipped.push_back(Fail("export table lies outside the image", index.dir.rva));
    return;
  }

  index.ordinalBase = *dir->le32(Dir::kOrdinalBase);
  const std::uint64_t functionCount =
      std::min<std::uint64_t>(*dir->le32(Dir::kNumberOfFunctions), kMaxFunctions);
  const std::uint64_t nameCount =
      std::min<std::uint64_t>(*dir->le32(Dir::kNumberOfNames), kMaxExportNames);
  // A table that leaves the image is read up to the image's end.
  auto part = [&](std::uint32_t field, std::uint64_t bytes, const char* what) {
    const std::uint32_t rva = *dir->le32(field);
    const ByteView view = m.image->readUpTo(rva, bytes);
    if (view.size() < bytes)
      m.skipped.push_back(Fail(std::string(what) + " cut at the image's end", rva));
    return view;
  };
  index.functions = part(Dir::kAddressOfFunctions, functionCount * 4, "export address table");
  const ByteView table = part(Dir::kAddressOfNames, nameCount * 4, "export name table");
  const ByteView ordinals =
      part(Dir::kAddressOfNameOrdinals, nameCount * 2, "export ordinal table");

  // Every name's bytes come from the file, so a sound table never lists more
  // of them than the file holds; a hostile one that points many entries at
  // one long name ends where the file's worth of names is used up.
  const std::uint64_t budget = std::max<std::uint64_t>(m.fileSize, kMinExportNameBudget);
  std::uint64_t used = 0;
  index.names.reserve(table.size() / 4);
  for (std::uint64_t i = 0; i + 4 <= table.size(); i += 4) {
    // RVA 0 is the DOS header: an unset entry, never a name.
    const std::uint32_t rva = *table.le32(i);
    auto name = rva == 0 ? std::nullopt : m.image->cstring(rva, kMaxExportNameLength + 1);
    if (!name) continue;
    used += name->size() + 1;
    if (used > budget) {
      m.skipped.push_back(Fail("export names past the file's size in bytes left out", rva));
      break;
    }
    index.names.push_back(*name);
    auto ordinal = ordinals.le16(i / 2);
    index.nameIndices.push_back(ordinal.value_or(0xFFFF));
    if (ordinal)
      if (const auto function = m.Function(*ordinal); function && !function->second)
        m.exportAt.emplace(function->first, static_cast<std::uint32_t>(index.names.size() - 1));
  }
  m.exportStarts.reserve(m.exportAt.size());
  for (const auto& [rva, name] : m.exportAt) m.exportStarts.push_back(rva);
  std::sort(m.exportStarts.begin(), m.exportStarts.end());
  IndexNames(index);
}

void Process::IndexNames(ExportIndex& index) {
  // Windows searches the sorted table and finds the first of equal names
  // that has an ordinal. A linker sorts the table, so equal names sit side
  // by side and a look-up is a binary search, as on Windows; a table out of
  // order (a hostile or hand-made one) is hashed, with the same answers.
  const std::vector<std::string_view>& names = index.names;
  index.sorted = std::is_sorted(names.begin(), names.end());
  index.lookedUp.assign(names.size(), 0xFFFF);
  if (index.sorted) {
    for (std::size_t begin = 0, end = 0; begin < names.size(); begin = end) {
      std::uint16_t found = 0xFFFF;
      for (end = begin; end < names.size() && names[end] == names[begin]; ++end)
        if (found == 0xFFFF) found = index.nameIndices[end];
      std::fill(index.lookedUp.begin() + begin, index.lookedUp.begin() + end, found);
    }
    return;
  }
  index.byName.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i)
    if (index.nameIndices[i] != 0xFFFF)
      index.lookedUp[i] = index.byName.emplace(names[i], index.nameIndices[i]);
  // A name without an ordinal of its own is found as a later equal one.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (index.nameIndices[i] == 0xFFFF)
      index.lookedUp[i] = index.byName.find(names[i]).value_or(0xFFFF);
}

std::optional<std::uint16_t> Process::ExportIndex::Find(std::string_view name) const {
  if (!sorted) return byName.find(name);
  const auto at = std::lower_bound(names.begin(), names.end(), name);
  if (at == names.end() || *at != name) return std::nullopt;
  const std::uint16_t index = lookedUp[static_cast<std::size_t>(at - names.begin())];
  return index == 0xFFFF ? std::nullopt : std::optional<std::uint16_t>(index);
}

void Process::ReadHybridMetadata(Module& m) {
  const DataDirectory dir = m.headers.dirs[kDirLoadConfig];
  if (dir.rva == 0 || dir.size == 0) return;
  using Config = pe::LoadConfig64;
  auto config = m.image->read(dir.rva, Config::kChpeEnd);
  // The configuration's own size says which fields it has; an older one
  // ends before the hybrid metadata.
  if (!config || *config->le32(Config::kSize) < Config::kChpeEnd) return;
  const std::uint64_t metadata = *config->word(Config::kChpeMetadataPointer, 8);
  if (metadata == 0) return;
  m.hybrid = true;
  // Which code is which: the map's ranges of ARM64 (and ARM64EC) code are
  // decoded as ARM64, those of x64 code as x64.
  auto fail = [&](const char* what, std::uint64_t at) {
    m.skipped.push_back(Fail(what, at));
    m.codeMap.clear();
  };
  // A virtual address, fixed up with the image when it moved.
  if (metadata < m.base || metadata - m.base >= m.headers.sizeOfImage)
    return fail("hybrid metadata lies outside the image", metadata);
  using Hybrid = pe::HybridMetadata;
  using Range = pe::HybridCodeRange;
  const std::uint64_t at = metadata - m.base;
  auto header = m.image->read(at, Hybrid::kSize);
  if (!header) return fail("hybrid metadata lies outside the image", at);
  const std::uint32_t mapRva = *header->le32(Hybrid::kCodeMap);
  const std::uint32_t count = std::min<std::uint32_t>(*header->le32(Hybrid::kCodeMapCount), 65536);
  auto map = m.image->read(mapRva, std::uint64_t{count} * Range::kSize);
  if (!map) return fail("hybrid code map lies outside the image", mapRva);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t start = *map->le32(i * Range::kSize + Range::kStart);
    const std::uint32_t length = *map->le32(i * Range::kSize + Range::kLength);
    const std::uint32_t rva = start & ~3u;
    const unsigned kind = start & 3u;
    if (kind > 2 || length == 0 || rva >= m.headers.sizeOfImage ||
        length > m.headers.sizeOfImage - rva)
      continue;
    m.codeMap.push_back({rva, length, kind == 2 ? &kPe32Plus : &kPe32PlusArm64});
  }
  std::sort(m.codeMap.begin(), m.codeMap.end(),
            [](const Module::CodeRange& a, const Module::CodeRange& b) { return a.rva < b.rva; });
}

void Process::Settle(HMODULE module) {
  // A library loaded while a forwarder chain is being followed waits until
  // that chain ends: then the only forwarders in progress are those of one
  // chain, and meeting one of them again is a true cycle.
  pending_.push_back(module);
  if (settling_) return;
  settling_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{settling_};
  while (!pending_.empty()) {
    const HMODULE next = pending_.front();
    pending_.erase(pending_.begin());
    ResolveForwarders(*modules_.at(next));
  }
}

void Process::ResolveForwarders(Module& m) {
  // In the order the names are looked up, then the ordinal-only ones, so
  // the libraries they load arrive in the order a reader of the table meets
  // them.
  for (std::size_t i = 0; i < m.exports.names.size(); ++i)
    if (m.exports.nameIndices[i] != 0xFFFF) Resolve(m, m.exports.nameIndices[i], 0);
  const std::uint32_t count = static_cast<std::uint32_t>(m.exports.functions.size() / 4);
  for (std::uint32_t index = 0; index < count; ++index) Resolve(m, index, 0);
}

FARPROC Process::Resolve(Module& m, std::uint32_t index, int depth) {
  const auto function = m.Function(index);
  if (!function) return 0;
  if (!function->second) return m.base + function->first;
  if (auto done = m.forwarded.find(index); done != m.forwarded.end()) return done->second;
  // Back at a forwarder of the chain being followed: a cycle.
  if (std::find(m.resolving.begin(), m.resolving.end(), index) != m.resolving.end()) return 0;

  if (auto same = m.forwardedText.find(function->first); same != m.forwardedText.end()) {
    m.forwarded.emplace(index, same->second);
    return same->second;
  }
  // An address inside the export directory is a forwarder: "OTHER.Name".
  auto forwarder = m.image->cstring(function->first, kMaxExportNameLength + 1);
  m.resolving.push_back(index);
  const FARPROC address = forwarder ? ResolveForwarder(m, *forwarder, depth + 1) : 0;
  m.resolving.pop_back();
  m.forwarded.emplace(index, address);
  m.forwardedText.emplace(function->first, address);
  return address;
}

FARPROC Process::ResolveForwarder(Module& from, std::string_view forwarder, int depth) {
  if (depth > kMaxForwarderHops || from.folder.empty()) return 0;
  const std::size_t dot = forwarder.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == forwarder.size()) return 0;
  Module* m = FindSibling(from.folder, forwarder.substr(0, dot));
  if (m == nullptr) return 0;

  const std::string_view entry = forwarder.substr(dot + 1);
  if (entry[0] == '#') {
    std::uint32_t ordinal = 0;
    auto [end, ec] = std::from_chars(entry.data() + 1, entry.data() + entry.size(), ordinal);
    if (ec != std::errc() || end != entry.data() + entry.size() || ordinal < m->exports.ordinalBase)
      return 0;
    return Resolve(*m, ordinal - m->exports.ordinalBase, depth);
  }
  const auto index = m->exports.Find(entry);
  return index ? Resolve(*m, *index, depth) : 0;
}

Process::Module* Process::FindSibling(const std::string& folder, std::string_view name) {
  // Each library a forwarder names is looked for once: a forwarder loop or a
  // table of forwarders into one library costs a map look-up a hop.
  std::string wanted = Lower(name);
  auto [known, fresh] = siblings_.try_emplace(folder + '/' + wanted, 0);
  if (fresh) {
    const std::shared_ptr<const FolderListings::Listing> listing = folders_->Of(folder);
    auto it = listing->find(wanted);
    if (it == listing->end() && wanted.find('.') == std::string::npos)
      it = listing->find(wanted + ".dll");
    if (it != listing->end()) {
      auto module = Load(std::filesystem::path(folder) / it->second);
      known->second = module ? module.value() : 0;
    }
  }
  auto it = modules_.find(known->second);
  return it == modules_.end() ? nullptr : it->second.get();
}

FARPROC Process::GetProcAddress(HMODULE module, std::string_view name) const {
  const Module* m = Find(module);
  if (m == nullptr) return 0;
  const auto index = m->exports.Find(name);
  return index ? GetProcAddressByOrdinal(module, m->exports.ordinalBase + *index) : 0;
}

FARPROC Process::AddressOfName(HMODULE module, std::size_t nameIndex) const {
  const Module* m = Find(module);
  if (m == nullptr || nameIndex >= m->exports.lookedUp.size()) return 0;
  const std::uint16_t index = m->exports.lookedUp[nameIndex];
  return index == 0xFFFF ? 0 : GetProcAddressByOrdinal(module, m->exports.ordinalBase + index);
}

FARPROC Process::GetProcAddressByOrdinal(HMODULE module, std::uint32_t ordinal) const {
  const Module* m = Find(module);
  if (m == nullptr || ordinal < m->exports.ordinalBase) return 0;
  const std::uint32_t index = ordinal - m->exports.ordinalBase;
  const auto function = m->Function(index);
  if (!function) return 0;
  if (!function->second) return m->base + function->first;
  auto done = m->forwarded.find(index);
  return done == m->forwarded.end() ? 0 : done->second;
}

Process& CurrentProcess() {
  static Process main;
  return g_current != nullptr ? *g_current : main;
}

ScopedProcess::ScopedProcess(const PeFormat& format) : own_(format), previous_(g_current) {
  g_current = &own_;
}
ScopedProcess::~ScopedProcess() { g_current = previous_; }

UseProcess::UseProcess(Process& process) : previous_(g_current) { g_current = &process; }
UseProcess::~UseProcess() { g_current = previous_; }

HMODULE LoadLibraryW(std::u16string_view fileName) {
  try {
    return CurrentProcess().LoadLibrary(PathOf(fileName));
  } catch (const std::exception&) {
    return 0;  // no memory for the image
  }
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
  if (name == nullptr) return 0;
  return CurrentProcess().GetProcAddress(module, name);
}

}  // namespace vv
