#include "platform/loader/Process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <system_error>
#include <vector>

#include "platform/text/FileName.h"

namespace vv {

namespace {

// Where images go when their preferred base is taken, as on Windows.
constexpr std::uint32_t kRelocationArea = 0x10000000;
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

struct Process::ExportIndex {
  DataDirectory dir;
  std::uint32_t ordinalBase = 0;
  ByteView functions;  // AddressOfFunctions, cut to what fits in the image
  // The names of the name table that can be read, in table order.
  std::vector<std::string_view> names;
  std::unordered_map<std::string_view, std::uint16_t> byName;  // name -> function index
};

struct Process::Module {
  HMODULE base = 0;
  PeHeaders headers;
  ByteView image;
  std::filesystem::path path;
  std::uint64_t fileSize = 0;
  std::string folder;  // where its forwarders look, spelled one way for every module
  std::unique_ptr<ExportIndex> exports;  // built at the first look-up
};

Process::~Process() {
  if (g_current == this) g_current = nullptr;
}

HMODULE Process::Refuse(std::string why) {
  lastError_ = std::move(why);
  return 0;
}

namespace {

// A descriptor closed on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Up to `size` bytes from the start of the file; fewer when it shrank.
std::vector<std::uint8_t> ReadWhole(int fd, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, bytes.data() + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace

HMODULE Process::LoadLibrary(const std::filesystem::path& path) {
  // Opened without blocking and checked before anything is read: a FIFO or
  // a device named like a library must not stall the process.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat st {};
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0) return Refuse("cannot open the file");
  if (!S_ISREG(st.st_mode)) return Refuse("not a regular file");
  const auto key = std::make_pair(std::uint64_t{st.st_dev}, std::uint64_t{st.st_ino});
  if (auto it = byFile_.find(key); it != byFile_.end()) return it->second;
  if (static_cast<std::uint64_t>(st.st_size) > kMaxImageSize) return Refuse("file too large");

  const std::vector<std::uint8_t> bytes =
      ReadWhole(file.get(), static_cast<std::size_t>(st.st_size));
  // A name without a folder is found in the working folder, and so are the
  // libraries its forwarders name.
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  const HMODULE module =
      Map(ByteView(bytes.data(), bytes.size()), ec ? path : absolute.lexically_normal());
  if (module != 0) byFile_.emplace(key, module);
  return module;
}

HMODULE Process::LoadImage(ByteView file, const std::filesystem::path& path) {
  return Map(file, path);
}

HMODULE Process::Map(ByteView file, const std::filesystem::path& path) {
  auto headers = ParsePe32Headers(file);
  if (!headers) return Refuse(headers.error().message());
  const PeHeaders& h = headers.value();

  std::uint32_t base = h.imageBase;
  const bool preferredFits = base % AddressSpace::kGranularity == 0 && base >= 0x10000 &&
                             memory_.isFree(base, h.sizeOfImage);
  if (!preferredFits) {
    auto found = memory_.findFree(h.sizeOfImage, kRelocationArea);
    if (!found) found = memory_.findFree(h.sizeOfImage, 0x10000);
    if (!found) return Refuse("no room in the address space for the image");
    base = *found;
  }

  // Away from its preferred base an image whose relocations were stripped
  // would mix two bases (relative targets at the new one, absolute operands
  // at the old); Windows refuses to load it, and so do we. An image that
  // simply has no relocation table has nothing to fix and loads anywhere.
  if (base != h.imageBase && h.relocsStripped())
    return Refuse("the preferred base is taken and the image's relocations were stripped");

  std::uint8_t* image = memory_.map(base, h.sizeOfImage);
  LayOutImage(h, file, image);
  if (base != h.imageBase) ApplyBaseRelocations(h, image, base - h.imageBase);

  auto module = std::make_unique<Module>();
  module->base = base;
  module->headers = h;
  module->image = ByteView(image, h.sizeOfImage);
  module->path = path;
  module->fileSize = file.size();
  if (!path.empty()) {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::weakly_canonical(path.parent_path(), ec);
    module->folder = (ec ? path.parent_path() : folder).string();
  }
  modules_.emplace(base, std::move(module));
  return base;
}

Process::Module* Process::Find(HMODULE module) const {
  auto it = modules_.find(module);
  return it == modules_.end() ? nullptr : it->second.get();
}

const Process::ExportIndex& Process::Exports(Module& m) {
  if (m.exports) return *m.exports;
  m.exports = std::make_unique<ExportIndex>();
  ExportIndex& index = *m.exports;
  index.dir = m.headers.dirs[kDirExport];
  auto dir = m.image.sub(index.dir.rva, 40);
  if (index.dir.rva == 0 || !dir) return index;

  index.ordinalBase = *dir->le32(16);
  const std::uint64_t functionCount = *dir->le32(20);
  const std::uint64_t nameCount = std::min<std::uint64_t>(*dir->le32(24), kMaxExportNames);
  index.functions = m.image.tail(*dir->le32(28)).prefix(functionCount * 4);
  const ByteView table = m.image.tail(*dir->le32(32)).prefix(nameCount * 4);
  const ByteView ordinals = m.image.tail(*dir->le32(36)).prefix(nameCount * 2);

  // Every name's bytes come from the file, so a sound table never lists more
  // of them than the file holds; a hostile one that points many entries at
  // one long name ends where the file's worth of names is used up.
  const std::uint64_t budget = std::max<std::uint64_t>(m.fileSize, kMinExportNameBudget);
  std::uint64_t used = 0;
  index.names.reserve(table.size() / 4);
  index.byName.reserve(table.size() / 4);
  for (std::uint64_t i = 0; i + 4 <= table.size(); i += 4) {
    // RVA 0 is the DOS header: an unset entry, never a name.
    const std::uint32_t rva = *table.le32(i);
    auto name = rva == 0 ? std::nullopt : m.image.cstring(rva, kMaxExportNameLength + 1);
    if (!name) continue;
    used += name->size() + 1;
    if (used > budget) break;
    index.names.push_back(*name);
    // Windows searches the sorted table and finds the first of equal names.
    if (auto ordinal = ordinals.le16(i / 2)) index.byName.emplace(*name, *ordinal);
  }
  return index;
}

std::vector<std::string_view> Process::ExportNames(HMODULE module) {
  Module* m = Find(module);
  if (m == nullptr) return {};
  return Exports(*m).names;
}

FARPROC Process::GetProcAddress(HMODULE module, std::string_view name) {
  Module* m = Find(module);
  if (m == nullptr) return 0;
  const ExportIndex& index = Exports(*m);
  auto it = index.byName.find(name);
  if (it == index.byName.end()) return 0;
  return AddressOfFunction(*m, it->second, 0);
}

FARPROC Process::GetProcAddressByOrdinal(HMODULE module, std::uint32_t ordinal) {
  Module* m = Find(module);
  if (m == nullptr) return 0;
  const ExportIndex& index = Exports(*m);
  if (ordinal < index.ordinalBase) return 0;
  return AddressOfFunction(*m, ordinal - index.ordinalBase, 0);
}

FARPROC Process::AddressOfFunction(Module& m, std::uint32_t index, int depth) {
  const ExportIndex& exports = Exports(m);
  auto rva = exports.functions.le32(std::uint64_t{index} * 4);
  if (!rva || *rva == 0 || *rva >= m.headers.sizeOfImage) return 0;
  const DataDirectory& dir = exports.dir;
  if (*rva >= dir.rva && *rva - dir.rva < dir.size) {
    // An address inside the export directory is a forwarder: "OTHER.Name".
    auto forwarder = m.image.cstring(*rva, kMaxExportNameLength + 1);
    return forwarder ? ResolveForwarder(m, *forwarder, depth + 1) : 0;
  }
  return m.base + *rva;
}

FARPROC Process::ResolveForwarder(Module& from, std::string_view forwarder, int depth) {
  if (depth > kMaxForwarderHops || from.path.empty()) return 0;
  const std::size_t dot = forwarder.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == forwarder.size()) return 0;
  const HMODULE target = FindSibling(from.folder, forwarder.substr(0, dot));
  Module* m = Find(target);
  if (m == nullptr) return 0;

  const std::string_view entry = forwarder.substr(dot + 1);
  const ExportIndex& index = Exports(*m);
  if (entry[0] == '#') {
    std::uint32_t ordinal = 0;
    auto [end, ec] = std::from_chars(entry.data() + 1, entry.data() + entry.size(), ordinal);
    if (ec != std::errc() || end != entry.data() + entry.size() || ordinal < index.ordinalBase)
      return 0;
    return AddressOfFunction(*m, ordinal - index.ordinalBase, depth);
  }
  auto it = index.byName.find(entry);
  return it == index.byName.end() ? 0 : AddressOfFunction(*m, it->second, depth);
}

HMODULE Process::FindSibling(const std::string& folder, std::string_view name) {
  // Each library a forwarder names is looked for once: a forwarder loop or a
  // table of forwarders into one library costs a map look-up a hop.
  std::string wanted = Lower(name);
  auto [known, fresh] = siblings_.try_emplace(folder + '/' + wanted, 0);
  if (!fresh) return known->second;

  auto [listing, listed] = folders_.try_emplace(folder);
  if (listed) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string file = it->path().filename().string();
      listing->second.emplace(Lower(file), file);
    }
  }
  auto it = listing->second.find(wanted);
  if (it == listing->second.end() && wanted.find('.') == std::string::npos)
    it = listing->second.find(wanted + ".dll");
  if (it == listing->second.end()) return 0;
  const std::string keep = lastError_;  // a forwarder's failure is not the caller's load error
  known->second = LoadLibrary(std::filesystem::path(folder) / it->second);
  lastError_ = keep;
  return known->second;
}

ByteView Process::SectionSpanAt(std::uint32_t addr) const {
  auto it = modules_.upper_bound(addr);
  if (it == modules_.begin()) return {};
  const Module& m = *std::prev(it)->second;
  const std::uint64_t rva = addr - m.base;
  if (rva >= m.image.size()) return {};
  std::uint64_t end = m.image.size();
  if (rva < m.headers.headerBytes) end = m.headers.headerBytes;
  for (const SectionInfo& s : m.headers.sections) {
    if (rva < s.rva) {
      end = std::min<std::uint64_t>(end, s.rva);
      break;
    }
    if (rva < std::uint64_t{s.rva} + s.size) {
      end = std::uint64_t{s.rva} + s.size;
      break;
    }
  }
  return *m.image.sub(rva, end - rva);
}

Process& CurrentProcess() {
  static Process main;
  return g_current != nullptr ? *g_current : main;
}

ScopedProcess::ScopedProcess() : previous_(g_current) { g_current = &own_; }
ScopedProcess::~ScopedProcess() { g_current = previous_; }

HMODULE LoadLibraryW(std::u16string_view fileName) {
  try {
    return CurrentProcess().LoadLibrary(PathOf(fileName));
  } catch (const std::exception&) {
    return 0;  // a name that is no valid UTF-16, or no memory for the image
  }
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
  if (name == nullptr) return 0;
  return CurrentProcess().GetProcAddress(module, name);
}

}  // namespace vv
