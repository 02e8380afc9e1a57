// Listings that name what the code refers to: imports, exports, strings.

#include <gtest/gtest.h>

#include <functional>

#include "inspect/Lister.h"
#include "platform/loader/Process.h"
#include "tests/support/Fixtures.h"
#include "tests/support/MiniPe.h"
#include "tests/support/PeFacts.h"

namespace vv {
namespace {

TStrings Annotated(const Process& process, HMODULE base, const char* name, bool withOpcode) {
  TStrings lines;
  TLister(process, true).List(process.GetProcAddress(base, name), lines, withOpcode);
  return lines;
}

TEST(Annotation, NamesImportsExportsAndStrings) {
  struct Case {
    const char* dll;
    const PeFormat& format;
    const char* name;
    TStrings withoutBytes;
  };
  // Each format has two cases. A call through an import slot is named library!function, and a
  // direct call to a sibling export is named module!export. A pushed or loaded string address
  // shows its text, quoted and escaped, and the third string address gets no comment.
  const Case cases[] = {
      {"annot.dll",
       kPe32,
       "Caller",
       {u"call [0x10004030] ; KERNEL32.dll!GetLastError", u"call 0x10001000 ; annot.dll!Callee",
        u"ret"}},
      {"annot.dll",
       kPe32,
       "Strings",
       {u"push 0x10002000 ; \"Hello, \\\"world\\\"\\n\"", u"push 0x10002010 ; \"Wide!\"",
        u"push 0x1000201C", u"ret"}},
      {"annot64.dll",
       kPe32Plus,
       "Caller",
       {u"call [0x0000000180004038] ; KERNEL32.dll!GetLastError",
        u"call 0x0000000180001000 ; annot64.dll!Callee", u"ret"}},
      {"annot64.dll",
       kPe32Plus,
       "Strings",
       {u"lea rcx, [0x0000000180002000] ; \"Hello, \\\"world\\\"\\n\"",
        u"lea rdx, [0x0000000180002010] ; \"Wide!\"", u"lea r8, [0x000000018000201C]", u"ret"}},
  };
  // Each case gets a fresh process of the fixture's own format, so PE32 and PE32+ addresses do not
  // mix.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dll) + " " + c.name);
    Process process(c.format);
    auto base = process.Load(test::Fixture(c.dll));
    ASSERT_TRUE(base);
    EXPECT_EQ(Annotated(process, base.value(), c.name, false), c.withoutBytes);
    // With the machine code, the comment follows the bytes.
    const TStrings withBytes = Annotated(process, base.value(), c.name, true);
    ASSERT_EQ(withBytes.size(), c.withoutBytes.size());
    for (std::size_t i = 0; i < withBytes.size(); ++i) {
      // Expected lines without an annotation are skipped; the others must end with the same
      // annotation suffix once bytes are added.
      const auto at = c.withoutBytes[i].find(u" ; ");
      if (at == std::u16string::npos) continue;
      EXPECT_EQ(withBytes[i].substr(withBytes[i].find(u" ; ")), c.withoutBytes[i].substr(at));
      // find(u" ; ") + 1 is the annotation's own ';'. Since find(u';') returns the first one,
      // inequality means another ';', the byte column's, comes earlier.
      EXPECT_NE(withBytes[i].find(u';'), withBytes[i].find(u" ; ") + 1);  // ";HEX" first
    }
    // Without the switch the listing is the plain one.
    TStrings plain;
    // Only the first line is checked for the absence of annotations.
    TLister(process).List(process.GetProcAddress(base.value(), c.name), plain, false);
    EXPECT_EQ(plain[0].find(u" ; "), std::u16string::npos);
  }
}

TEST(Annotation, ATargetNamedLikeAReturnEndsNothing) {
  test::MiniPe pe;
  // call GetRetValue / nop / ret, then GetRetValue: ret
  pe.code = {0xE8, 0x03, 0x00, 0x00, 0x00, 0x90, 0xC3, 0x90, 0xC3};
  pe.exports = {{"Caller", 0}, {"GetRetValue", 8}};
  const auto bytes = test::BuildMiniPe(pe);
  Process process;
  // The image is loaded from memory at base 0x10000000 with code at RVA 0x1000, giving the
  // expected 0x10001008.
  auto base = process.LoadImage(ByteView(bytes.data(), bytes.size()));
  ASSERT_TRUE(base);
  EXPECT_EQ(Annotated(process, base.value(), "Caller", false),
            (TStrings{u"call 0x10001008 ; GetRetValue", u"nop", u"ret"}));
}

// A name is escaped as the export lists escape it: an 8-bit CSI, an ESC, a
// byte that is no UTF-8 and a backslash cannot reach a terminal or a reader
// as they are.
TEST(Annotation, NamesFromTheImageAreEscaped) {
  struct Case {
    std::string name;
    std::u16string shown;
  };
  const Case cases[] = {
      {"Csi\xC2\x9B"
       "2J",
       u"Csi\\u009B2J"},
      {"Esc\x1B[0m", u"Esc\\x1B[0m"},
      {"Bad\xFF\xFE", u"Bad\uFFFD\uFFFD"},
      {"Back\\slash", u"Back\\\\slash"},
      {"Tab\tNl\n", u"Tab\\tNl\\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MiniPe pe;
    // The call's displacement 1 lands at 5 + 1 = offset 6, the second export, shown at 0x10001006.
    pe.code = {0xE8, 0x01, 0x00, 0x00, 0x00, 0xC3, 0xC3};  // call Target / ret; Target: ret
    pe.exports = {{"Caller", 0}, {c.name, 6}};
    const auto bytes = test::BuildMiniPe(pe);
    Process process;
    auto base = process.LoadImage(ByteView(bytes.data(), bytes.size()));
    ASSERT_TRUE(base);
    EXPECT_EQ(Annotated(process, base.value(), "Caller", false),
              (TStrings{u"call 0x10001006 ; " + c.shown, u"ret"}));
  }
}

// Broken import tables give no names, never a failed load or a read
// outside the image.
TEST(Annotation, MalformedImportTablesNameNothingAndBreakNothing) {
  // Each case corrupts its own copy of the fixture's bytes, so the offsets computed here stay
  // valid for every case.
  const auto file = test::ReadBytes(test::Fixture("annot.dll"));
  const test::PeFacts pe = test::ReadPeFacts(file);
  // In a PE32 optional header the data directories start at offset 96, each 8 bytes long. Entry 1,
  // 8 bytes further, is the import directory, whose first dword is its RVA.
  const std::size_t dir = pe.optionalHeader + 96 + 8;
  const std::uint32_t importRva = test::Get32(file, dir);
  const std::size_t descriptor = pe.FileOffset(importRva);
  // A descriptor's first dword is its lookup table's RVA; the dword at +12 is the library name's
  // RVA.
  const std::size_t lookup = pe.FileOffset(test::Get32(file, descriptor));
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> corrupt;
    bool named;  // the call still names its import
  };
  const Case cases[] = {
      {"descriptors past the image", [&](auto& b) { test::Put32(b, dir, 0x7FFFFFF0); }, false},
      {"descriptors across the image's end",
       [&](auto& b) { test::Put32(b, dir, pe.sizeOfImage - 8); }, false},
      {"a library name without its end",
       [&](auto& b) { test::Put32(b, descriptor + 12, pe.sizeOfImage - 2); }, false},
      {"a lookup table without an end",
       [&](auto& b) { test::Put32(b, descriptor, pe.sections[0].rva); }, false},
      {"an ordinal import", [&](auto& b) { test::Put32(b, lookup, 0x80000000u | 77); }, true},
      {"a hint and name past the image", [&](auto& b) { test::Put32(b, lookup, 0x7FFFFFF0); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = file;
    c.corrupt(bytes);
    Process process;
    auto base = process.LoadImage(ByteView(bytes.data(), bytes.size()));
    ASSERT_TRUE(base);
    const TStrings lines = Annotated(process, base.value(), "Caller", false);
    ASSERT_FALSE(lines.empty());
    // The line's length is printed on failure to help tell an empty annotation from a wrong one.
    EXPECT_EQ(lines[0].find(u"KERNEL32.dll!") != std::u16string::npos, c.named) << lines[0].size();
  }
  // The ordinal case is repeated to check the exact text it produces.
  auto bytes = file;
  test::Put32(bytes, lookup, 0x80000000u | 77);
  Process process;
  auto base = process.LoadImage(ByteView(bytes.data(), bytes.size()));
  EXPECT_EQ(Annotated(process, base.value(), "Caller", false)[0],
            u"call [0x10004030] ; KERNEL32.dll!#77");
}

}  // namespace
}  // namespace vv
