// The emulated process maps images as the Windows loader lays them out and
// resolves exports by name, ordinal and forwarder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/loader/ImageBytes.h"
#include "platform/loader/Process.h"
#include "platform/loader/ReadWindow.h"
#include "tests/support/Child.h"
#include "tests/support/Fixtures.h"
#include "tests/support/MiniPe.h"
#include "tests/support/PeFacts.h"

namespace vv {
namespace {

using test::Fixture;
using test::FixtureW;

std::vector<std::uint8_t> Memory(std::uint32_t addr, std::uint32_t len) {
  auto view = CurrentProcess().Memory().read(addr, len);
  if (!view) return {};
  return {view->data(), view->data() + view->size()};
}

TEST(Loader, LaysOutHeadersAndSectionsAtTheirRvas) {
  ScopedProcess process;
  const auto file = test::ReadBytes(Fixture("basic.dll"));
  const test::PeFacts pe = test::ReadPeFacts(file);
  const HMODULE base = LoadLibraryW(FixtureW("basic.dll"));
  ASSERT_EQ(base, 0x10000000u);  // its preferred base, free in a new process

  EXPECT_EQ(Memory(base, 0x200), std::vector<std::uint8_t>(file.begin(), file.begin() + 0x200));
  bool sawZeroFill = false;
  for (const test::PeSection& s : pe.sections) {
    const std::uint32_t initialised = std::min(s.rawSize, s.virtualSize);
    EXPECT_EQ(Memory(base + s.rva, initialised),
              std::vector<std::uint8_t>(file.begin() + s.rawOffset,
                                        file.begin() + s.rawOffset + initialised));
    if (s.virtualSize > s.rawSize) {  // .bss: all of it zero
      sawZeroFill = true;
      EXPECT_EQ(Memory(base + s.rva + s.rawSize, s.virtualSize - s.rawSize),
                std::vector<std::uint8_t>(s.virtualSize - s.rawSize, 0));
    }
  }
  EXPECT_TRUE(sawZeroFill);
  EXPECT_EQ(CurrentProcess().Memory().readUpTo(base + pe.sizeOfImage - 1, 16).size(), 1u);
  EXPECT_TRUE(CurrentProcess().Memory().readUpTo(base + pe.sizeOfImage, 16).empty());
}

TEST(Loader, SameFileGivesSameModule) {
  ScopedProcess process;
  test::TempDir dir;
  std::filesystem::copy_file(Fixture("abc.dll"), dir / "abc.dll");
  std::filesystem::create_symlink(dir / "abc.dll", dir / "link.dll");
  std::filesystem::create_hard_link(dir / "abc.dll", dir / "hard.dll");

  const HMODULE first = LoadLibraryW(test::Widen(dir / "abc.dll"));
  ASSERT_NE(first, 0u);
  EXPECT_EQ(LoadLibraryW(test::Widen(dir / "abc.dll")), first);
  EXPECT_EQ(LoadLibraryW(test::Widen(dir / "link.dll")), first);
  EXPECT_EQ(LoadLibraryW(test::Widen(dir / "hard.dll")), first);
  // A copy is another file, loaded beside the first.
  std::filesystem::copy_file(Fixture("abc.dll"), dir / "copy.dll");
  const HMODULE copy = LoadLibraryW(test::Widen(dir / "copy.dll"));
  EXPECT_NE(copy, 0u);
  EXPECT_NE(copy, first);
}

TEST(Loader, RelocatesAnImageWhosePreferredBaseIsTaken) {
  ScopedProcess process;
  const HMODULE first = LoadLibraryW(FixtureW("reloc1.dll"));
  const HMODULE second = LoadLibraryW(FixtureW("reloc2.dll"));
  ASSERT_EQ(first, 0x20000000u);
  ASSERT_NE(second, 0u);
  ASSERT_NE(second, first);
  EXPECT_EQ(second % 0x10000, 0u);

  for (HMODULE module : {first, second}) {
    const FARPROC getValue = GetProcAddress(module, "GetValue");
    const FARPROC value = GetProcAddress(module, "Value");
    ASSERT_NE(getValue, 0u);
    // mov eax, [Value] / ret: the operand must name this image's own Value.
    const auto code = Memory(getValue, 6);
    ASSERT_EQ(code.size(), 6u);
    EXPECT_EQ(code[0], 0xA1);
    std::uint32_t operand;
    std::memcpy(&operand, &code[1], 4);
    EXPECT_EQ(operand, value);
    EXPECT_EQ(Memory(value, 4), (std::vector<std::uint8_t>{42, 0, 0, 0}));
  }
}

TEST(Loader, RefusesWhatIsNotALoadable32BitImage) {
  ScopedProcess process;
  test::TempDir dir;
  test::WriteBytes(dir / "text.dll", {'h', 'e', 'l', 'l', 'o', '\n'});
  test::WriteBytes(dir / "empty.dll", {});
  std::filesystem::create_directory(dir / "folder.dll");
  ASSERT_EQ(::mkfifo((dir / "fifo.dll").c_str(), 0600), 0);  // opening must not wait for a writer
  for (const auto& path :
       {Fixture("win64.dll"), dir / "text.dll", dir / "empty.dll", dir / "folder.dll",
        dir / "missing.dll", dir / "fifo.dll", std::filesystem::path("/dev/zero")}) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(LoadLibraryW(test::Widen(path)), 0u);
    EXPECT_FALSE(CurrentProcess().LastError().empty());
  }
}

TEST(Loader, ResolvesForwarders) {
  ScopedProcess process;
  const HMODULE basic = LoadLibraryW(FixtureW("basic.dll"));
  const HMODULE fwd = LoadLibraryW(FixtureW("fwd.dll"));
  ASSERT_NE(basic, 0u);
  ASSERT_NE(fwd, 0u);

  struct Case {
    const char* name;
    FARPROC expected;
  };
  const Case cases[] = {
      {"FwdAlpha", GetProcAddress(basic, "Alpha")},    // same folder
      {"FwdCase", GetProcAddress(basic, "Beta")},      // BASIC.Beta: any case
      {"FwdOrdinal", GetProcAddress(basic, "Gamma")},  // basic.#3
      {"FwdHop", GetProcAddress(basic, "JumpFirst")},  // fwd -> cycle -> fwd -> basic
      {"FwdMissing", 0},                               // nosuch.dll is not there
      {"FwdNoName", 0},                                // basic has no such name
      {"FwdCycle", 0},                                 // fwd -> cycle -> fwd -> ...
      {"NotExported", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetProcAddress(fwd, c.name), c.expected);
  }
  EXPECT_NE(GetProcAddress(basic, "Alpha"), 0u);
  EXPECT_EQ(CurrentProcess().GetProcAddressByOrdinal(basic, 3), GetProcAddress(basic, "Gamma"));
  EXPECT_EQ(CurrentProcess().GetProcAddressByOrdinal(basic, 20), GetProcAddress(basic, "Gamma"));
  EXPECT_EQ(CurrentProcess().GetProcAddressByOrdinal(basic, 999), 0u);
}

TEST(Loader, FindsForwarderTargetsWhateverTheirCase) {
  ScopedProcess process;
  test::TempDir dir;
  std::filesystem::copy_file(Fixture("fwd.dll"), dir / "fwd.dll");
  std::filesystem::copy_file(Fixture("basic.dll"), dir / "Basic.DLL");
  const HMODULE fwd = LoadLibraryW(test::Widen(dir / "fwd.dll"));
  const HMODULE basic = LoadLibraryW(test::Widen(dir / "Basic.DLL"));
  EXPECT_NE(GetProcAddress(fwd, "FwdAlpha"), 0u);
  EXPECT_EQ(GetProcAddress(fwd, "FwdAlpha"), GetProcAddress(basic, "Alpha"));
}

TEST(Loader, AStrippedImageWhosePreferredBaseIsTakenIsRefused) {
  ScopedProcess process;
  test::TempDir dir;
  auto bytes = test::ReadBytes(Fixture("reloc2.dll"));
  const test::PeFacts pe = test::ReadPeFacts(bytes);
  bytes[pe.lfanew + 22] |= 0x01;  // relocations stripped
  test::WriteBytes(dir / "stripped.dll", bytes);
  ASSERT_EQ(LoadLibraryW(FixtureW("reloc1.dll")), 0x20000000u);
  EXPECT_EQ(LoadLibraryW(test::Widen(dir / "stripped.dll")), 0u);
  EXPECT_NE(CurrentProcess().LastError().find("stripped"), std::string::npos);

  ScopedProcess fresh;  // at its own base it needs no relocation
  EXPECT_EQ(LoadLibraryW(test::Widen(dir / "stripped.dll")), 0x20000000u);
}

// Changes the working folder for the life of a scope.
class InFolder {
 public:
  explicit InFolder(const std::filesystem::path& folder)
      : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() { std::filesystem::current_path(before_); }

 private:
  std::filesystem::path before_;
};

TEST(Loader, ForwardersOfALibraryNamedWithoutAFolderLookInTheWorkingFolder) {
  ScopedProcess process;
  InFolder here(test::FixtureDir());
  for (const char16_t* name : {u"fwd.dll", u"./fwd.dll", u"../fixtures/fwd.dll"}) {
    ScopedProcess fresh;
    const HMODULE fwd = LoadLibraryW(name);
    const HMODULE basic = LoadLibraryW(u"basic.dll");
    ASSERT_NE(fwd, 0u);
    EXPECT_EQ(GetProcAddress(fwd, "FwdAlpha"), GetProcAddress(basic, "Alpha"));
  }
}

TEST(Loader, ALibraryAForwarderNamesIsLookedForOnce) {
  ScopedProcess process;
  test::TempDir dir;
  std::filesystem::copy_file(Fixture("fwd.dll"), dir / "fwd.dll");
  std::filesystem::copy_file(Fixture("basic.dll"), dir / "basic.dll");
  const HMODULE fwd = LoadLibraryW(test::Widen(dir / "fwd.dll"));
  const FARPROC alpha = GetProcAddress(fwd, "FwdAlpha");
  ASSERT_NE(alpha, 0u);
  // Gone from the folder, still known to the process: no second search.
  std::filesystem::remove(dir / "basic.dll");
  EXPECT_EQ(GetProcAddress(fwd, "FwdAlpha"), alpha);
  EXPECT_NE(GetProcAddress(fwd, "FwdCase"), 0u);  // "BASIC.Beta": the same library
}

// The image as Windows makes it, written here apart from the loader as the
// reference it must agree with: headers and sections copied whole, then
// every pointer-wide fix-up of the table added in table order over the
// image, the table read from the image as it is being fixed up.
std::vector<std::uint8_t> WholeImage(const std::vector<std::uint8_t>& file, std::uint64_t base,
                                     const PeFormat& format = kPe32) {
  const ByteView bytes(file.data(), file.size());
  auto headers = ParsePeHeaders(bytes, format);
  if (!headers) return {};
  const PeHeaders& h = headers.value();
  std::vector<std::uint8_t> image(h.sizeOfImage);
  std::copy_n(file.begin(), h.headerBytes, image.begin());
  for (const SectionInfo& s : h.sections)
    std::copy_n(file.begin() + s.rawOffset, s.rawSize, image.begin() + s.rva);
  if (base == h.imageBase) return image;

  const DataDirectory dir = h.dirs[kDirBaseReloc];
  const unsigned width = format.pointerSize;
  auto le = [&](std::uint64_t at, unsigned n) {
    std::uint64_t v = 0;
    for (unsigned b = 0; b < n; ++b) v |= std::uint64_t{image[at + b]} << (8 * b);
    return v;
  };
  if (dir.rva == 0 || dir.rva > image.size() || dir.size > image.size() - dir.rva) return image;
  for (std::uint64_t pos = 0; pos + 8 <= dir.size;) {
    const std::uint64_t page = le(dir.rva + pos, 4), blockSize = le(dir.rva + pos + 4, 4);
    if (blockSize < 8 || blockSize > dir.size - pos) break;
    for (std::uint64_t e = pos + 8; e + 2 <= pos + blockSize; e += 2) {
      const std::uint64_t entry = le(dir.rva + e, 2);
      if ((entry >> 12) != format.relocationType) continue;
      const std::uint64_t target = page + (entry & 0x0FFF);
      if (target + width > image.size()) continue;
      const std::uint64_t value = le(target, width) + (base - h.imageBase);
      for (unsigned b = 0; b < width; ++b)
        image[target + b] = static_cast<std::uint8_t>(value >> (8 * b));
    }
    pos += blockSize;
  }
  return image;
}

// Reads back to front and in odd pieces, so pages are made out of order.
std::vector<std::uint8_t> ReadLazily(const Process& process, HMODULE base, std::uint64_t size) {
  std::vector<std::uint8_t> read(size);
  for (std::uint64_t end = size; end > 0;) {
    const std::uint64_t start = end > 0x1234 ? end - 0x1234 : 0;
    auto piece = process.Memory().read(base + start, end - start);
    if (!piece) return {};
    std::copy(piece->data(), piece->data() + piece->size(), read.begin() + start);
    end = start;
  }
  return read;
}

// Pages made as they are read, relocated page by page, hold exactly the
// bytes of an image laid out and relocated whole.
TEST(Loader, ALazyImageReadsTheBytesOfAWholeCopy) {
  ScopedProcess process;
  ASSERT_EQ(LoadLibraryW(FixtureW("reloc1.dll")), 0x20000000u);
  for (const char* name : {"reloc2.dll", "basic.dll", "many.dll"}) {
    SCOPED_TRACE(name);
    const HMODULE lazy = LoadLibraryW(FixtureW(name));
    ASSERT_NE(lazy, 0u);
    const auto file = test::ReadBytes(Fixture(name));
    const auto whole = WholeImage(file, lazy);
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(ReadLazily(process.get(), lazy, whole.size()), whole);
  }
}

// A walk through code reads its instructions through a window over the
// pages: each read gives the very bytes the address space gives, at page
// ends, at the image's end, outside it, and after jumps back and forth.
TEST(Loader, AReadWindowGivesWhatTheAddressSpaceGives) {
  ScopedProcess process;
  ASSERT_EQ(LoadLibraryW(FixtureW("reloc1.dll")), 0x20000000u);
  for (const char* name : {"reloc2.dll", "many.dll"}) {
    SCOPED_TRACE(name);
    const HMODULE base = LoadLibraryW(FixtureW(name));
    ASSERT_NE(base, 0u);
    const std::uint64_t size = test::ReadPeFacts(test::ReadBytes(Fixture(name))).sizeOfImage;
    const AddressSpace& memory = process.get().Memory();
    ReadWindow window(memory, 15);
    std::uint64_t at = base - 0x30;
    std::uint64_t step = 0;
    while (at < base + size + 0x30) {
      const std::uint64_t max = 1 + step % 15;
      const ByteView expected = memory.readUpTo(at, max);
      const ByteView read = window.readUpTo(at, max);
      ASSERT_EQ(read.size(), expected.size()) << std::hex << at;
      ASSERT_EQ(read.data(), expected.data()) << std::hex << at;
      // Mostly forward as a decoder goes, now and then back into what the
      // window holds or before it.
      ++step;
      at = step % 97 == 0 ? at - 0x101 : at + 1 + step % 7;
    }
    // A read longer than the window's overlap is passed through.
    EXPECT_EQ(window.readUpTo(base, 64).data(), memory.readUpTo(base, 64).data());
  }
}

// A relocation block of `entries` (offset | type << 12) for the page at `page`.
void AddBlock(std::vector<std::uint8_t>& table, std::uint32_t page,
              const std::vector<std::uint16_t>& entries) {
  auto put = [&](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) table.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put(page, 4);
  put(8 + 2 * entries.size(), 4);
  for (std::uint16_t e : entries) put(e, 2);
}

// Tables whose fix-ups touch each other or the table itself only come out
// right applied in table order; they are still made a page at a time, so an
// image of a gigabyte costs the pages read, not its size.
TEST(Loader, FixUpsThatTouchEachOtherAreAppliedInTableOrderPageByPage) {
  constexpr std::uint16_t kHigh = 3 << 12, kDir64 = 10 << 12;
  struct Case {
    const char* what;
    bool pe64;
    std::vector<std::pair<std::uint32_t, std::vector<std::uint16_t>>> blocks;  // page, entries
    std::uint32_t tableOffset = 0x800;  // in the code section
    std::uint32_t tableSize = 0;        // 0: the blocks' size
  };
  const Case cases[] = {
      {"the same place twice", false, {{0x1000, {kHigh | 0x10, kHigh | 0x10}}}},
      {"overlapping places", false, {{0x1000, {kHigh | 0x21, kHigh | 0x20, kHigh | 0x23}}}},
      {"a place across a page's edge, twice",
       false,
       {{0x1000, {kHigh | 0xFFE}}, {0x1000, {kHigh | 0xFFE, kHigh | 0xFFC}}}},
      {"a long run over pages",
       false,
       {{0x1000,
         [] {
           std::vector<std::uint16_t> run;
           for (std::uint16_t at = 0x400; at < 0xFFC; at += 3) run.push_back(kHigh | at);
           return run;
         }()},
        {0x2000, {kHigh | 0x000, kHigh | 0x002}}}},
      {"the table fixing its own next block",
       false,
       {{0x1000, {kHigh | 0x808}}, {0x1000, {kHigh | 0x40}}}},
      {"64-bit places over each other", true, {{0x1000, {kDir64 | 0x10, kDir64 | 0x14}}}},
      {"a table over a gigabyte of zeros",
       false,
       {{0x1000, {kHigh | 0x10, kHigh | 0x10}}},
       0x800,
       0x3FF00000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::MiniPe pe;
    pe.pe64 = c.pe64;
    pe.code.assign(0x1800, 0);
    for (std::size_t i = 0; i < 0x800; ++i) pe.code[i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::vector<std::uint8_t> table;
    for (const auto& [page, entries] : c.blocks) AddBlock(table, page, entries);
    std::copy(table.begin(), table.end(), pe.code.begin() + c.tableOffset);
    pe.relocationRva = test::kMiniCodeRva + c.tableOffset;
    pe.relocationSize = c.tableSize != 0 ? c.tableSize : static_cast<std::uint32_t>(table.size());
    if (c.tableSize != 0) pe.codeVirtualSize = c.tableOffset + c.tableSize;
    const std::vector<std::uint8_t> bytes = test::BuildMiniPe(pe);

    test::TempDir dir;
    test::WriteBytes(dir / "a.dll", bytes);
    test::WriteBytes(dir / "b.dll", bytes);
    Process process(c.pe64 ? kPe32Plus : kPe32);
    ASSERT_TRUE(process.Load(dir / "a.dll"));  // takes the preferred base
    auto moved = process.Load(dir / "b.dll");
    ASSERT_TRUE(moved);
    const std::size_t pagesBefore = process.PagesRead();
    // The first pages hold every fix-up; compare them with the whole image.
    // A table that says it runs over the zeros ends where its blocks do.
    pe.relocationSize = static_cast<std::uint32_t>(table.size());
    pe.codeVirtualSize = 0;
    const auto whole = WholeImage(test::BuildMiniPe(pe), moved.value(), c.pe64 ? kPe32Plus : kPe32);
    const std::uint64_t compared = std::min<std::uint64_t>(whole.size(), 0x4000);
    auto lazy = ReadLazily(process, moved.value(), compared);
    ASSERT_EQ(lazy.size(), compared);
    // Past the headers, which differ in the sizes they give.
    EXPECT_TRUE(std::equal(lazy.begin() + 0x1000, lazy.end(), whole.begin() + 0x1000));
    EXPECT_LE(process.PagesRead() - pagesBefore, compared / ImageBytes::kPage + 1);
  }
}

// A 64-bit image of a gigabyte (SizeOfImage) from a file of a few kilobytes,
// whose fix-ups touch each other, so it cannot be relocated one fix-up at a
// time.
std::vector<std::uint8_t> GigabyteImage() {
  test::MiniPe pe;
  pe.pe64 = true;
  pe.code.assign(0x1000, 0x90);
  std::vector<std::uint8_t> table;
  AddBlock(table, 0x1000, {10 << 12 | 0x10, 10 << 12 | 0x10});
  std::copy(table.begin(), table.end(), pe.code.begin() + 0x800);
  pe.relocationRva = test::kMiniCodeRva + 0x800;
  pe.relocationSize = static_cast<std::uint32_t>(table.size());
  pe.exports = {{"Run", 0}};
  pe.sizeOfImage = 0x3FFFF000;
  return test::BuildMiniPe(pe);
}

// Whatever path an image takes (relocated away from its base with fix-ups
// over each other; loaded past the share of descriptors images may keep
// open, so its file's bytes are held instead), memory follows the pages
// read and the file's size, never SizeOfImage.
TEST(Loader, MemoryFollowsThePagesReadNotTheImageSize) {
  test::TempDir dir;
  const auto bytes = GigabyteImage();
  constexpr int kFiles = 36;
  for (int i = 0; i < kFiles; ++i)
    test::WriteBytes(dir / ("lib" + std::to_string(i) + ".dll"), bytes);
  rusage self{};
  ::getrusage(RUSAGE_SELF, &self);
  const long allowance = self.ru_maxrss + 64 * 1024;
  struct Row {
    const char* what;
    rlim_t descriptors;  // 0: as it is
  };
  for (const Row& row : {Row{"relocated", 0}, Row{"under a descriptor limit of 64", 64}}) {
    SCOPED_TRACE(row.what);
    const long peak = test::ChildPeakKiB([&] {
      if (row.descriptors != 0) {
        rlimit limit{row.descriptors, row.descriptors};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
      }
      Process process(kPe32Plus);
      bool ok = true;
      for (int i = 0; i < kFiles && ok; ++i) {
        auto module = process.Load(dir / ("lib" + std::to_string(i) + ".dll"));
        ok = module && process.GetProcAddress(module.value(), "Run") != 0 &&
             process.Memory().read(module.value() + 0x1000, 0x100).has_value();
      }
      return ok && process.PagesRead() < 8u * kFiles;
    });
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, allowance);
  }
}

TEST(Loader, AFileTruncatedAfterOpeningKeepsWhatWasRead) {
  ScopedProcess process;
  test::TempDir dir;
  std::filesystem::copy_file(Fixture("basic.dll"), dir / "basic.dll");
  const HMODULE base = LoadLibraryW(test::Widen(dir / "basic.dll"));
  const FARPROC alpha = GetProcAddress(base, "Alpha");
  auto before = CurrentProcess().Memory().read(alpha, 5);
  ASSERT_TRUE(before);
  const std::vector<std::uint8_t> code(before->data(), before->data() + 5);
  std::filesystem::resize_file(dir / "basic.dll", 0);
  // What was read stays; what was not reads as zeros, never a fault.
  auto after = CurrentProcess().Memory().read(alpha, 5);
  ASSERT_TRUE(after);
  EXPECT_EQ(std::vector<std::uint8_t>(after->data(), after->data() + 5), code);
  EXPECT_EQ(GetProcAddress(base, "Alpha"), alpha);
  auto unread = CurrentProcess().Memory().readUpTo(GetProcAddress(base, "DataObject"), 4);
  EXPECT_EQ(unread.size(), 4u);
  EXPECT_TRUE(CurrentProcess().FileChanged(base).has_value());  // so a report can fail
}

TEST(Loader, TellsWhenAFileChangedAfterItWasMapped) {
  test::TempDir dir;
  const auto bytes = test::ReadBytes(Fixture("basic.dll"));
  struct Row {
    const char* what;
    std::function<void(const std::filesystem::path&)> change;
    bool changed;
  };
  const Row rows[] = {
      {"left alone", [](const std::filesystem::path&) {}, false},
      {"cut short", [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 0x400); },
       true},
      {"grown",
       [&](const std::filesystem::path& p) { std::filesystem::resize_file(p, bytes.size() + 1); },
       true},
      {"rewritten in place, same size",
       [&](const std::filesystem::path& p) {
         auto other = bytes;
         other.back() ^= 0xFF;
         test::WriteBytes(p, other);
         const timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
         ::utimensat(AT_FDCWD, p.c_str(), times, 0);
       },
       true},
      {"replaced by another file (the mapped one is kept)",
       [&](const std::filesystem::path& p) {
         test::WriteBytes(p.string() + ".new", bytes);
         std::filesystem::rename(p.string() + ".new", p);
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto path = dir / "basic.dll";
    test::WriteBytes(path, bytes);
    Process process;
    auto base = process.Load(path);
    ASSERT_TRUE(base);
    EXPECT_FALSE(process.FileChanged(base.value()));
    row.change(path);
    EXPECT_EQ(process.FileChanged(base.value()).has_value(), row.changed);
  }
}

TEST(Loader, SaysWhyAFileCannotBeOpened) {
  Process process;
  auto missing = process.Load("/nonexistent/x.dll");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            std::string("cannot open the file: ") + std::strerror(ENOENT));
  auto notDir = process.Load(Fixture("basic.dll") / "x.dll");
  ASSERT_FALSE(notDir);
  EXPECT_EQ(notDir.error().message(),
            std::string("cannot open the file: ") + std::strerror(ENOTDIR));
}

TEST(Loader, ImagesFromMemoryResolveNoForwarders) {
  ScopedProcess process;
  const auto bytes = test::ReadBytes(Fixture("fwd.dll"));
  const HMODULE fwd = process.get().LoadImage(ByteView(bytes.data(), bytes.size())).value();
  ASSERT_NE(fwd, 0u);
  EXPECT_NE(GetProcAddress(fwd, "Own"), 0u);
  EXPECT_EQ(GetProcAddress(fwd, "FwdAlpha"), 0u);
}

}  // namespace
}  // namespace vv
