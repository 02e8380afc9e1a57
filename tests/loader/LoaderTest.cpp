// The emulated process maps images as the Windows loader lays them out and
// resolves exports by name, ordinal and forwarder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/loader/ImageBytes.h"
#include "platform/loader/Process.h"
#include "tests/support/Fixtures.h"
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
    auto headers = ParsePeHeaders(ByteView(file.data(), file.size()), kPe32);
    ASSERT_TRUE(headers);
    const auto whole = ImageBytes::FromMemory(ByteView(file.data(), file.size()), headers.value(),
                                              lazy - headers->imageBase);
    // Read back to front and in odd pieces, so pages are made out of order.
    std::vector<std::uint8_t> read(whole->size());
    for (std::uint64_t end = whole->size(); end > 0;) {
      const std::uint64_t start = end > 0x1234 ? end - 0x1234 : 0;
      auto piece = CurrentProcess().Memory().read(lazy + start, end - start);
      ASSERT_TRUE(piece);
      std::copy(piece->data(), piece->data() + piece->size(), read.begin() + start);
      end = start;
    }
    const auto expected = whole->read(0, whole->size());
    EXPECT_TRUE(std::equal(read.begin(), read.end(), expected->data()));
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
