// The bitness probe reads the COFF header's Machine field of a file on disk.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "inspect/PublicUnit.h"
#include "tests/support/Fixtures.h"

namespace vv {
namespace {

// A file whose e_lfanew is `lfanew` and whose Machine field (at e_lfanew + 4)
// is `machine`, `size` bytes long (the field is written where it fits).
std::vector<std::uint8_t> Probe(std::uint32_t lfanew, std::uint16_t machine, std::size_t size) {
  // Zero-filled, so any byte not written below reads as 0; a file too short for the Machine field
  // has machine 0 there.
  std::vector<std::uint8_t> bytes(size, 0);
  // e_lfanew sits at 0x3C, so it is written only when the file reaches 64 bytes; the "shorter than
  // 64 bytes" case has none.
  if (size >= 0x40) test::Put32(bytes, 0x3C, lfanew);
  // Summed in 64 bits so it cannot wrap; Machine spans lfanew + 4 and + 5, so lfanew 0x40 needs at
  // least 0x46 bytes.
  if (std::uint64_t{lfanew} + 6 <= size) test::Put16(bytes, lfanew + 4, machine);
  return bytes;
}

TEST(Probe, AnswersFromTheMachineField) {
  test::TempDir dir;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool is64;
  };
  // Only the x64 and Itanium values answer true; the two 0x40 size cases show the probe wants 24
  // bytes from e_lfanew, not just Machine.
  const Case cases[] = {
      {"x64", Probe(0x40, 0x8664, 0x100), true},
      {"Itanium", Probe(0x40, 0x0200, 0x100), true},
      {"x86", Probe(0x40, 0x014C, 0x100), false},
      {"Arm64", Probe(0x40, 0xAA64, 0x100), false},
      {"header ends exactly at the end of the file", Probe(0x40, 0x8664, 0x40 + 24), true},
      {"one byte shorter", Probe(0x40, 0x8664, 0x40 + 23), false},
      {"shorter than 64 bytes", Probe(0x20, 0x8664, 0x3F), false},
      {"negative e_lfanew", Probe(0xFFFFFFF0, 0x8664, 0x100), false},
      {"e_lfanew near the top of its range", Probe(0x7FFFFFF0, 0x8664, 0x100), false},
      {"no signature is checked", Probe(0x80, 0x8664, 0x200), true},
      {"empty file", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteBytes(dir / "probe.dll", c.bytes);
    EXPECT_EQ(IsPE64File(test::Widen(dir / "probe.dll")), c.is64);
  }

  // With letters at offset 60, e_lfanew reads as a value far past this short file's end.
  const std::string text =
      "This is not a library, only text with a .dll name.\n"
      "It goes on for a while so that offset 60 holds letters.\n";
  test::WriteBytes(dir / "text.dll", std::vector<std::uint8_t>(text.begin(), text.end()));
  EXPECT_FALSE(IsPE64File(test::Widen(dir / "text.dll")));
  // A missing path and a folder both answer false rather than raising.
  EXPECT_FALSE(IsPE64File(test::Widen(dir / "missing.dll")));
  EXPECT_FALSE(IsPE64File(test::Widen(dir.path())));
}

TEST(Probe, RealImages) {
  EXPECT_TRUE(IsPE64File(test::FixtureW("win64.dll")));
  EXPECT_FALSE(IsPE64File(test::FixtureW("basic.dll")));
}

TEST(Probe, ReadsAFileAnotherProgramHasOpenForWriting) {
  test::TempDir dir;
  test::WriteBytes(dir / "busy.dll", Probe(0x40, 0x8664, 0x100));
  const int writer = ::open((dir / "busy.dll").c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  EXPECT_TRUE(IsPE64File(test::Widen(dir / "busy.dll")));
  // The probe let the writer go on writing.
  EXPECT_EQ(::pwrite(writer, "\x4C\x01", 2, 0x44), 2);
  ::close(writer);
  // The writer put the x86 value into Machine at 0x40 + 4, so a fresh probe now answers false.
  EXPECT_FALSE(IsPE64File(test::Widen(dir / "busy.dll")));
}

}  // namespace
}  // namespace vv
