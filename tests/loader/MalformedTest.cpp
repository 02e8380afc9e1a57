// Corrupted images: the loader refuses them, or the export walk lists what is
// valid. Nothing crashes, hangs or reads outside the image (the sanitizer
// build checks the last).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "inspect/ExportEnumeration.h"
#include "platform/loader/Process.h"
#include "tests/support/Fixtures.h"
#include "tests/support/MiniPe.h"
#include "tests/support/PeFacts.h"

namespace vv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One open's result, read back from the tree after LoadDllExports and from a second load of the
// same file.
struct Outcome {
  bool loaded = false;
  std::int32_t tag = 0;
  std::uint32_t children = 0;
  std::vector<std::string> skipped;  // what the loader says it skipped
};

// Opens the bytes as the open command would and lists every export.
Outcome OpenAndListEverything(const Bytes& bytes, const PeFormat& format = kPe32) {
  // Each call builds its own process of the given format and its own temporary folder, so no case
  // sees state left by another.
  ScopedProcess process(format);
  test::TempDir dir;
  test::WriteBytes(dir / "corrupt.dll", bytes);
  TModuleTree tree;
  // The module node is added at the root (nullptr parent); the checks below read its text, tag and
  // children once LoadDllExports has run.
  const PVirtualNode module = tree.AddChild(nullptr);
  LoadDllExports(CurrentProcess(), tree, test::Widen(dir / "corrupt.dll"), module);

  Outcome out;
  // Loaded means the loader gave the module node a text; the tests expect Tag to equal the number
  // of export nodes hung below it.
  out.loaded = !tree.GetNodeData(module)->Text.empty();
  out.tag = tree.GetNodeData(module)->Tag;
  out.children = tree.ChildCount(module);
  // The skip notes come from a second load through LoadLibraryW; when that returns no handle,
  // skipped stays empty.
  if (const HMODULE base = LoadLibraryW(test::Widen(dir / "corrupt.dll")))
    out.skipped = CurrentProcess().DetailsOfModule(base)->skipped;
  // Every listed export is disassembled, so an export the walk lists with an address that yields
  // no lines fails here.
  for (PVirtualNode n = tree.GetFirstChild(module); n != nullptr; n = tree.GetNextSibling(n)) {
    TStrings lines;
    DisasmFunction(CurrentProcess(), tree.GetNodeData(n)->Address, lines, true);
    EXPECT_FALSE(lines.empty());
  }
  return out;
}

// Reads the fixture once on first use and hands the same bytes to every test; cases copy it before
// changing it.
const Bytes& Basic() {
  static const Bytes bytes = test::ReadBytes(test::Fixture("basic.dll"));
  return bytes;
}

// The number of names the unmodified basic.dll exports.
constexpr std::uint32_t kBasicNames = 15;

TEST(Malformed, TruncatedFilesAreRefusedOrListWhatIsThere) {
  // The intact file must list all 15 names, so a failure in the loop below comes from the cut and
  // not from the fixture.
  ASSERT_EQ(OpenAndListEverything(Basic()).children, kBasicNames);
  // Every 13th prefix, from the empty file upwards: a 4096-byte file gives 316 cuts (0, 13, …,
  // 4095). The whole file is never opened here.
  for (std::size_t size = 0; size < Basic().size(); size += 13) {
    SCOPED_TRACE(size);
    const Outcome out = OpenAndListEverything(Bytes(Basic().begin(), Basic().begin() + size));
    // Whatever the cut, the tag must match the nodes hung, and a refused file must leave no nodes.
    EXPECT_EQ(static_cast<std::uint32_t>(out.tag), out.children);
    if (!out.loaded) {
      EXPECT_EQ(out.children, 0u);
    }
  }
}

TEST(Malformed, CorruptedFieldsAreRefusedOrListWhatIsValid) {
  // The offsets are PE format ones: AddressOfNames at export directory +0x20 gives the RVA of the
  // name pointer table, whose file offset is names; opt is the optional header's file offset.
  const test::PeFacts pe = test::ReadPeFacts(Basic());
  const std::size_t dir = pe.ExportDirectory();
  const std::uint32_t namesRva = test::Get32(Basic(), dir + 0x20);
  const std::size_t names = pe.FileOffset(namesRva);
  const std::size_t opt = pe.optionalHeader;

  struct Case {
    const char* what;
    std::function<void(Bytes&)> corrupt;
    bool loads;
    std::optional<std::uint32_t> children;  // when it loads
  };
  // Each case changes some fields; loads says whether the module gets a text, and children, when
  // set, the count expected. e_lfanew is the 32-bit field at 0x3C: 0xFFFFFFF0 read signed is -16,
  // and b.size() - 10 leaves fewer bytes than the 4-byte signature plus the 20-byte file header
  // need.
  const Case cases[] = {
      {"e_lfanew past the end", [](Bytes& b) { test::Put32(b, 0x3C, 0x7FFFFFF0); }, false, {}},
      {"e_lfanew negative", [](Bytes& b) { test::Put32(b, 0x3C, 0xFFFFFFF0); }, false, {}},
      {"e_lfanew at the last bytes",
       [](Bytes& b) { test::Put32(b, 0x3C, static_cast<std::uint32_t>(b.size() - 10)); },
       false,
       {}},
      {"section table past the file",
       [&](Bytes& b) { test::Put16(b, pe.lfanew + 20, 0xF000); },
       false,
       {}},
      {"too many sections", [&](Bytes& b) { test::Put16(b, pe.lfanew + 6, 0xFFFF); }, false, {}},
      {"section beyond SizeOfImage",
       [&](Bytes& b) { test::Put32(b, pe.sections[0].headerOffset + 12, 0xFFFFF000); },
       false,
       {}},
      {"section data past the file",
       [&](Bytes& b) { test::Put32(b, pe.sections[0].headerOffset + 20, 0xFFFFFF00); },
       false,
       {}},
      {"a section over the headers",
       [&](Bytes& b) { test::Put32(b, pe.sections[0].headerOffset + 12, 0); },
       false,
       {}},
      {"overlapping sections",
       [&](Bytes& b) { test::Put32(b, pe.sections[1].headerOffset + 12, pe.sections[0].rva); },
       false,
       {}},
      {"huge SizeOfImage", [&](Bytes& b) { test::Put32(b, opt + 56, 0xFFFFF000); }, false, {}},
      {"large SizeOfImage", [&](Bytes& b) { test::Put32(b, opt + 56, 0x3FFF0000); }, true,
       kBasicNames},
      {"no export directory", [&](Bytes& b) { test::Put32(b, opt + 96, 0); }, true, 0},
      {"export directory outside the image",
       [&](Bytes& b) { test::Put32(b, opt + 96, 0x7FFFFFF0); }, true, 0},
      {"export directory across the image's end",
       [&](Bytes& b) { test::Put32(b, opt + 96, pe.sizeOfImage - 8); }, true, 0},
      {"huge NumberOfNames", [&](Bytes& b) { test::Put32(b, dir + 0x18, 0xFFFFFFFF); }, true, {}},
      {"a name table of a million unset entries in zero-filled memory",
       [&](Bytes& b) {
         test::Put32(b, pe.optionalHeader + 56, 0x01000000);  // 16 MiB of image, mostly zeros
         // NumberOfNames 0xFFFFFF with the table at RVA 0x100000: 0x100000 + 4 × 0xFFFFFF passes
         // the 0x1000000 image end, and the entries inside the image are zero, so nothing is
         // listed and the walk must still finish.
         test::Put32(b, dir + 0x18, 0x00FFFFFF);
         test::Put32(b, dir + 0x20, 0x00100000);
       },
       true, 0},
      {"AddressOfNames outside the image",
       [&](Bytes& b) { test::Put32(b, dir + 0x20, 0xFFFFFFF0); }, true, 0},
      {"name table across the image's end",
       [&](Bytes& b) { test::Put32(b, dir + 0x20, pe.sizeOfImage - 8); }, true,
       0},  // two unset entries
      {"name pointers out of range",
       [&](Bytes& b) {
         // The first two name pointers go out of range: 0xFFFFFFF0 lies far outside, and
         // sizeOfImage is one past the last byte, so exactly those two names drop and 13 of 15
         // remain.
         test::Put32(b, names, 0xFFFFFFF0);
         test::Put32(b, names + 4, pe.sizeOfImage);
       },
       true, kBasicNames - 2},
      {"functions and ordinals out of range",
       [&](Bytes& b) {
         // AddressOfFunctions (+0x1C) and AddressOfNameOrdinals (+0x24) point outside the image,
         // yet all 15 names are still expected.
         test::Put32(b, dir + 0x1C, 0xFFFFFFF0);
         test::Put32(b, dir + 0x24, 0xFFFFFFF0);
       },
       true, kBasicNames},
  };
  // Each case starts from a fresh copy of the fixture, so corruptions never add up across cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = Basic();
    c.corrupt(bytes);
    const Outcome out = OpenAndListEverything(bytes);
    EXPECT_EQ(out.loaded, c.loads);
    EXPECT_EQ(static_cast<std::uint32_t>(out.tag), out.children);
    // Cases with no count, such as a huge NumberOfNames, only have to keep the tag in step with
    // the nodes.
    if (c.children) {
      EXPECT_EQ(out.children, *c.children);
    }
  }
}

TEST(Malformed, ANameRunningIntoTheImagesEndIsLeftOut) {
  // Cut the image two bytes into the last name of the name table, so that
  // name has no NUL before the end of the image.
  Bytes bytes = Basic();
  const test::PeFacts pe = test::ReadPeFacts(bytes);
  const std::size_t dir = pe.ExportDirectory();
  // NumberOfNames sits at +0x18 of the export directory and the name pointer table's RVA at +0x20.
  const std::uint32_t count = test::Get32(bytes, dir + 0x18);
  const std::size_t names = pe.FileOffset(test::Get32(bytes, dir + 0x20));
  // The highest name RVA, not the last entry, because the table is ordered by name and not by
  // where the strings lie.
  std::uint32_t lastName = 0;
  for (std::uint32_t i = 0; i < count; ++i)
    lastName = std::max(lastName, test::Get32(bytes, names + 4 * i));
  // The new image end, two bytes into that name: a name at RVA 0x3050 gives end 0x3052, leaving
  // two characters and no NUL.
  const std::uint32_t end = lastName + 2;
  // Sections at or past end lose VirtualSize (+8) and SizeOfRawData (+16); a section that
  // straddles end has VirtualSize cut to end - rva, so one at 0x3000 keeps 0x52 bytes.
  for (const test::PeSection& s : pe.sections) {
    if (s.rva >= end) {
      test::Put32(bytes, s.headerOffset + 8, 0);  // not mapped
      test::Put32(bytes, s.headerOffset + 16, 0);
    } else if (s.rva + s.virtualSize > end) {
      test::Put32(bytes, s.headerOffset + 8, end - s.rva);
    }
  }
  // SizeOfImage (+56) set to end, so the image stops inside the name.
  test::Put32(bytes, pe.optionalHeader + 56, end);
  const Outcome out = OpenAndListEverything(bytes);
  EXPECT_TRUE(out.loaded);
  // Only the unterminated name is left out: 14 of 15.
  EXPECT_EQ(out.children, kBasicNames - 1);
  EXPECT_EQ(static_cast<std::uint32_t>(out.tag), out.children);
}

// The same attacks on a PE32+ image in a 64-bit process.
TEST(Malformed, Pe32PlusImagesAreRefusedOrListWhatIsValid) {
  // A 64-bit fixture with 10 names, cut in the same 13-byte steps before the field cases.
  const Bytes basic = test::ReadBytes(test::Fixture("basic64.dll"));
  constexpr std::uint32_t kNames = 10;
  ASSERT_EQ(OpenAndListEverything(basic, kPe32Plus).children, kNames);
  for (std::size_t size = 0; size < basic.size(); size += 13) {
    SCOPED_TRACE(size);
    const Outcome out =
        OpenAndListEverything(Bytes(basic.begin(), basic.begin() + size), kPe32Plus);
    EXPECT_EQ(static_cast<std::uint32_t>(out.tag), out.children);
    if (!out.loaded) {
      EXPECT_EQ(out.children, 0u);
    }
  }

  const test::PeFacts pe = test::ReadPeFacts(basic);
  const std::size_t opt = pe.optionalHeader;
  // In a PE32+ optional header the export data directory's RVA is at opt + 112, 16 bytes later
  // than the 96 of PE32.
  const std::size_t dir = pe.FileOffset(test::Get32(basic, opt + 112));
  struct Case {
    const char* what;
    std::function<void(Bytes&)> corrupt;
    bool loads;
    std::optional<std::uint32_t> children;
    // A prefix of the note the loader must give; nullptr means a loaded image must give none.
    const char* skipped = nullptr;  // what the loader says it skipped, if anything
  };
  // Data directories are 8 bytes each (RVA, then size), so opt + 112 + 5*8, + 1*8 and + 13*8 are
  // the base relocation, import and delay-import RVAs; 0x10B is the PE32 magic, and a
  // SizeOfOptionalHeader of 100 is smaller than a PE32+ header.
  const Case cases[] = {
      {"PE32 magic in a 64-bit image", [&](Bytes& b) { test::Put16(b, opt, 0x10B); }, false, {}},
      {"optional header shorter than PE32+'s",
       [&](Bytes& b) { test::Put16(b, pe.lfanew + 20, 100); },
       false,
       {}},
      {"ImageBase near the top of the space",
       [&](Bytes& b) {
         // ImageBase is 64-bit at opt + 24: low half 0xFFFF0000 and high half 0xFFFFFFFF put the
         // base 64 KiB below 2^64, and all 10 names must still list.
         test::Put32(b, opt + 24, 0xFFFF0000);
         test::Put32(b, opt + 28, 0xFFFFFFFF);
       },
       true, kNames},
      {"SizeOfImage wrapping past 2^64 from the base",
       [&](Bytes& b) {
         test::Put32(b, opt + 24, 0x00000000);
         test::Put32(b, opt + 28, 0xFFFFFFFF);
         test::Put32(b, opt + 56, 0x3FFF0000);
       },
       true, kNames},
      {"huge SizeOfImage", [&](Bytes& b) { test::Put32(b, opt + 56, 0xFFFFF000); }, false, {}},
      {"export directory outside the image",
       [&](Bytes& b) { test::Put32(b, opt + 112, 0x7FFFFFF0); }, true, 0,
       "export table lies outside the image (0x7FFFFFF0)"},
      {"huge NumberOfNames",
       [&](Bytes& b) { test::Put32(b, dir + 0x18, 0xFFFFFFFF); },
       true,
       {},
       "export name table cut at the image's end"},
      {"AddressOfNames outside the image",
       [&](Bytes& b) { test::Put32(b, dir + 0x20, 0xFFFFFFF0); }, true, 0,
       "export name table cut at the image's end (0xFFFFFFF0)"},
      {"relocation directory outside the image",
       [&](Bytes& b) { test::Put32(b, opt + 112 + 5 * 8, 0xFFFFFFF0); }, true, kNames,
       "base relocation table lies outside the image (0xFFFFFFF0)"},
      {"import directory outside the image",
       [&](Bytes& b) { test::Put32(b, opt + 112 + 1 * 8, 0x7FFFFFF0); }, true, kNames,
       "import table lies outside the image (0x7FFFFFF0)"},
      {"delay-import directory outside the image",
       [&](Bytes& b) { test::Put32(b, opt + 112 + 13 * 8, 0x7FFFFFF0); }, true, kNames,
       "delay-import table lies outside the image (0x7FFFFFF0)"},
  };
  // Same loop as the 32-bit one, plus the check on the loader's notes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = basic;
    c.corrupt(bytes);
    const Outcome out = OpenAndListEverything(bytes, kPe32Plus);
    EXPECT_EQ(out.loaded, c.loads);
    EXPECT_EQ(static_cast<std::uint32_t>(out.tag), out.children);
    if (c.children) {
      EXPECT_EQ(out.children, *c.children);
    }
    // A skipped directory is said, with where it was; a sound one says nothing.
    if (c.skipped != nullptr) {
      // A prefix match, so a note may go on after the quoted text; on failure the whole list is
      // printed.
      EXPECT_TRUE(std::any_of(out.skipped.begin(), out.skipped.end(), [&](const std::string& s) {
        return s.starts_with(c.skipped);
      })) << testing::PrintToString(out.skipped);
    } else if (out.loaded) {
      EXPECT_TRUE(out.skipped.empty());
    }
  }
  // The unchanged fixture gives no notes at all, so each note expected above comes from its
  // corruption.
  EXPECT_TRUE(OpenAndListEverything(basic, kPe32Plus).skipped.empty());
}

// Names as long as the walk and the look-up accept, and one longer: both
// follow the same rule, so every listed name has its address.
TEST(Malformed, LongNamesFollowOneRuleInTheWalkAndTheLookUp) {
  test::MiniPe pe;
  // A one-byte code section holding x86 ret (0xC3).
  pe.code = {0xC3};
  // Only the name one byte over kMaxExportNameLength is expected to drop; the list keeps the
  // 5000-byte name, so the expectation needs kMaxExportNameLength to be at least 5000.
  pe.exports = {{std::string(5000, 'A'), 0},
                {std::string(kMaxExportNameLength, 'B'), 0},
                {std::string(kMaxExportNameLength + 1, 'C'), 0},
                {"Short", 0}};
  ScopedProcess process;
  test::TempDir dir;
  test::WriteBytes(dir / "long.dll", test::BuildMiniPe(pe));
  TModuleTree tree;
  const PVirtualNode module = tree.AddChild(nullptr);
  LoadDllExports(CurrentProcess(), tree, test::Widen(dir / "long.dll"), module);
  std::vector<std::size_t> lengths;
  for (PVirtualNode n = tree.GetFirstChild(module); n != nullptr; n = tree.GetNextSibling(n)) {
    lengths.push_back(tree.GetNodeData(n)->Text.size());
    // A zero address would mean the look-up refused a name the walk accepted.
    EXPECT_NE(tree.GetNodeData(n)->Address, 0u);
  }
  EXPECT_EQ(lengths, (std::vector<std::size_t>{5000, kMaxExportNameLength, 5}));
}

// A million name entries pointing at one long name would make a million
// copies of it; the walk ends once the names listed hold as many bytes as
// the file.
TEST(Malformed, NamesSharingOneStringAreBoundedByTheFileSize) {
  test::MiniPe pe;
  pe.code = {0xC3};
  // A single export with an empty name, one 60000-byte string, and 1,048,576 name entries all set
  // to 0.
  pe.exports = {{"", 0}};
  pe.strings = {std::string(60000, 'N')};
  pe.nameEntries.assign(1u << 20, 0);
  const Bytes bytes = test::BuildMiniPe(pe);
  const Outcome out = OpenAndListEverything(bytes);
  EXPECT_TRUE(out.loaded);
  EXPECT_GT(out.children, 0u);
  // Each listed copy costs 60001 bytes with its NUL, so a 4,254,305-byte file allows at most 70.
  EXPECT_LE(std::uint64_t{out.children} * 60001, bytes.size());
  EXPECT_EQ(static_cast<std::uint32_t>(out.tag), out.children);
}

}  // namespace
}  // namespace vv
