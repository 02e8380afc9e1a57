// Listings of the fixture exports, whose bytes are known exactly.

#include <Zydis/Zydis.h>
#include <gtest/gtest.h>

#include <random>

#include "inspect/Disasm.h"
#include "inspect/InstructionSet.h"
#include "inspect/PublicUnit.h"
#include "platform/loader/Process.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Listings.h"
#include "tests/support/MiniPe.h"

namespace vv {
namespace {

const std::u16string kEndOfSection = u"; 已到达所在节的末尾, 未遇到返回指令.";

// The basic fixture is assembled for each width from sources with the same
// exports where the instruction sets allow; a case both have is two rows.
TEST(ListingOfEitherWidth, DecodesUpToAndIncludingTheFirstReturn) {
  test::FixtureProcess x86(kPe32, "basic.dll");
  test::FixtureProcess x64(kPe32Plus, "basic64.dll");
  ASSERT_NE(x86.Base(), 0u);
  ASSERT_EQ(x64.Base(), 0x180000000u);  // its preferred base, above 4 GiB
  struct Case {
    test::FixtureProcess& dll;
    const char* name;
    TStrings withBytes;
    TStrings withoutBytes;
  };
  const Case cases[] = {
      {x86,
       "Alpha",
       {u"push ebp;55", u"mov ebp, esp;8BEC", u"pop ebp;5D", u"ret;C3"},
       {u"push ebp", u"mov ebp, esp", u"pop ebp", u"ret"}},
      {x64,
       "Alpha",
       {u"push rbp;55", u"mov rbp, rsp;4889E5", u"pop rbp;5D", u"ret;C3"},
       {u"push rbp", u"mov rbp, rsp", u"pop rbp", u"ret"}},
      {x86, "Beta", {u"ret;C3"}, {u"ret"}},
      {x64, "Beta", {u"ret;C3"}, {u"ret"}},
      {x86, "Gamma", {u"ret 0x08;C20800"}, {u"ret 0x08"}},
      {x64, "Gamma", {u"ret 0x08;C20800"}, {u"ret 0x08"}},
      // Jumps and calls are not followed: the bytes after them are listed.
      {x86,
       "JumpFirst",
       {u"jmp " + x86.AddressOf("Alpha") + u";EBF5", u"xor eax, eax;31C0", u"ret;C3"},
       {u"jmp " + x86.AddressOf("Alpha"), u"xor eax, eax", u"ret"}},
      {x64,
       "JumpFirst",
       {u"jmp " + x64.AddressOf("Alpha") + u";EBF4", u"xor eax, eax;31C0", u"ret;C3"},
       {u"jmp " + x64.AddressOf("Alpha"), u"xor eax, eax", u"ret"}},
      {x86,
       "CallFirst",
       {u"call " + x86.AddressOf("Beta") + u";E8F2FFFFFF", u"ret;C3"},
       {u"call " + x86.AddressOf("Beta"), u"ret"}},
      // RIP-relative: the operand shows the absolute address it reaches.
      {x64,
       "RipLoad",
       {u"mov eax, [" + x64.AddressOf("Value") + u"];8B05EB0F0000", u"ret;C3"},
       {u"mov eax, [" + x64.AddressOf("Value") + u"]", u"ret"}},
      // The immediate the DIR64 fix-up wrote: the data's address at the base.
      {x64,
       "AbsLoad",
       {u"mov rax, 0x180002000;48B80020008001000000", u"ret;C3"},
       {u"mov rax, 0x180002000", u"ret"}},
      // Undecodable bytes end the listing; the line names the first of them.
      {x86, "Undecodable", {u"nop;90", u"???;0F"}, {u"nop", u"???;0F"}},
      {x64, "Undecodable", {u"nop;90", u"???;0F"}, {u"nop", u"???;0F"}},
      // No return before the end of the section.
      {x86,
       "NoReturn",
       {u"nop;90", u"nop;90", u"jmp " + x86.AddressOf("NoReturn", 2) + u";EBFE", kEndOfSection},
       {u"nop", u"nop", u"jmp " + x86.AddressOf("NoReturn", 2), kEndOfSection}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (&c.dll == &x64 ? " (64-bit)" : " (32-bit)"));
    EXPECT_EQ(c.dll.List(c.name, true), c.withBytes);
    EXPECT_EQ(c.dll.List(c.name, false), c.withoutBytes);
  }
}

class Listing : public testing::Test {
 protected:
  void SetUp() override { base_ = LoadLibraryW(test::FixtureW("basic.dll")); }
  FARPROC At(const char* name) { return GetProcAddress(base_, name); }

  ScopedProcess process_;
  HMODULE base_ = 0;
};

// Data is shown, not decoded, in either form, bytes or not: the section
// named, then the data's first bytes (here all eight the section holds).
TEST_F(Listing, ExportedDataNamesItsSectionAndShowsItsBytes) {
  const TStrings part = test::ListAt(At("DataObject"), false);
  EXPECT_EQ(part, (TStrings{u"; 数据导出: 位于节 \".data\", 该节既不可执行也不含代码, 不作反汇编.",
                            u";78563412F0DEBC9A"}));
  TStrings whole;
  DisasmWholeFunction(CurrentProcess(), At("DataObject"), whole, true);
  ASSERT_EQ(whole.size(), 2u);
  EXPECT_EQ(whole[0], part[0]);
  EXPECT_EQ(whole[1],
            test::AddressText(At("DataObject"), kPe32).substr(2) + u"  ;78563412F0DEBC9A");
}

TEST_F(Listing, AppendsToWhatTheListHolds) {
  TStrings lines{u"kept"};
  DisasmFunction(CurrentProcess(), At("Beta"), lines, true);
  DisasmFunction(CurrentProcess(), At("Beta"), lines, false);
  EXPECT_EQ(lines, (TStrings{u"kept", u"ret;C3", u"ret"}));
}

TEST_F(Listing, AnUnresolvedAddressReadsNothing) {
  for (std::uint32_t address : {0u, 0x7FFF0000u}) {
    const TStrings lines = test::ListAt(address, true);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 2), u"; ");
  }
}

TEST_F(Listing, StopsAtItsLineCeiling) {
  const HMODULE sled = LoadLibraryW(test::FixtureW("sled.dll"));
  const TStrings lines = test::ListAt(GetProcAddress(sled, "Sled"), false);
  ASSERT_EQ(lines.size(), 20001u);
  EXPECT_EQ(lines[19999], u"nop");
  EXPECT_EQ(lines.back(), u"; 已列出 20000 行仍未遇到返回指令, 列表在此截断.");
}

// Images written for the case: code at the start of the code section.
TStrings ListImage(const test::MiniPe& pe, bool withOpcode) {
  ScopedProcess process;
  const auto bytes = test::BuildMiniPe(pe);
  const HMODULE base = process.get().LoadImage(ByteView(bytes.data(), bytes.size())).value();
  EXPECT_NE(base, 0u);
  return test::ListAt(base + test::kMiniCodeRva, withOpcode);
}

TEST(ImageListing, LongInstructionTextsAreListedWhole) {
  test::MiniPe pe;
  pe.code = {0x55, 0xC4, 0xE3, 0x75, 0x18, 0x84, 0xC8, 0x78, 0x56, 0x34, 0x12, 0x01, 0x5D, 0xC3};
  EXPECT_EQ(ListImage(pe, true),
            (TStrings{u"push ebp;55",
                      u"vinsertf128 ymm0, ymm1, xmmword ptr [eax+ecx*8+0x12345678], 0x01;"
                      u"C4E375188"
                      u"4C87856341201",
                      u"pop ebp;5D", u"ret;C3"}));
}

// The lister writes the text of common instructions, and the numbers in
// every text, itself: for any bytes, in either width, the text is the
// Zydis Intel formatter's own, operand sizes, segments, scales, immediates,
// displacements and addresses included.
TEST(InstructionText, IsTheLibraryFormattersOwnForAnyBytes) {
  std::mt19937_64 random(21);
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "x64" : "x86");
    const auto set = InstructionSet::For(wide ? kPe32Plus : kPe32);
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, wide ? ZYDIS_MACHINE_MODE_LONG_64 : ZYDIS_MACHINE_MODE_LEGACY_32,
                     wide ? ZYDIS_STACK_WIDTH_64 : ZYDIS_STACK_WIDTH_32);
    ZydisFormatter formatter;
    ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL);
    int compared = 0;
    for (int i = 0; i < 200000; ++i) {
      std::uint8_t bytes[15];
      for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
      // Addresses near both ends of the space, where numbers are widest.
      const std::uint64_t address = random() & (wide ? ~std::uint64_t{0} : 0xFFFFFFFFu);
      ZydisDecodedInstruction instruction;
      ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
      char expected[256];
      if (!ZYAN_SUCCESS(
              ZydisDecoderDecodeFull(&decoder, bytes, sizeof bytes, &instruction, operands)) ||
          !ZYAN_SUCCESS(ZydisFormatterFormatInstruction(&formatter, &instruction, operands,
                                                        instruction.operand_count_visible, expected,
                                                        sizeof expected, address, nullptr)))
        continue;
      DecodedInstruction decoded;
      ASSERT_EQ(set->Decode(ByteView(bytes, sizeof bytes), address, address, false, false, decoded),
                instruction.length);
      ASSERT_EQ(decoded.text(), std::string_view(expected)) << std::hex << address;
      ++compared;
    }
    EXPECT_GT(compared, 150000);
  }
}

TEST(ImageListing, CodeAtTheTopOfTheAddressSpaceEndsWithItsSection) {
  // A code section that ends at 4 GiB, its last instruction with it.
  test::MiniPe pe;
  pe.imageBase = 0xFFFF0000;
  const std::uint8_t kLongNop[] = {0x8D, 0xB4, 0x26, 0x00, 0x00, 0x00, 0x00};
  while (pe.code.size() + 16 <= 0xF000) pe.code.insert(pe.code.end(), kLongNop, kLongNop + 7);
  pe.code.resize(0xF000, 0x90);
  const TStrings lines = ListImage(pe, false);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 2], u"nop");
  EXPECT_EQ(lines.back(), kEndOfSection);
}

TEST(Disasm, KeepsTheDecoderContract) {
  ScopedProcess process;
  const HMODULE base = LoadLibraryW(test::FixtureW("basic.dll"));
  DISASM record{};
  record.Archi = 32;
  record.EIP = GetProcAddress(base, "Alpha") + 1;
  EXPECT_EQ(Disasm(CurrentProcess(), &record), 2);
  EXPECT_STREQ(record.CompleteInstr, "mov ebp, esp");

  record.VirtualAddr = 0x401000;  // shown address instead of EIP
  record.EIP = GetProcAddress(base, "JumpFirst");
  EXPECT_EQ(Disasm(CurrentProcess(), &record), 2);
  EXPECT_STREQ(record.CompleteInstr, "jmp 0x00400FF7");

  record.VirtualAddr = 0;
  record.SecurityBlock = 2;  // mov ebp, esp fits; call rel32 does not
  record.EIP = GetProcAddress(base, "CallFirst");
  EXPECT_EQ(Disasm(CurrentProcess(), &record), OUT_OF_BLOCK);
  record.SecurityBlock = 0;

  record.EIP = 0x7FFF0000;  // nothing mapped there
  EXPECT_EQ(Disasm(CurrentProcess(), &record), UNKNOWN_OPCODE);
  EXPECT_STREQ(record.CompleteInstr, "???");
}

TEST(BytesToHex, TwoUpperCaseDigitsAByte) {
  const std::uint8_t bytes[] = {0x0F, 0xB6, 0x00, 0xFF, 0xA5};
  EXPECT_EQ(BytesToHex(bytes, 2), u"0FB6");
  EXPECT_EQ(BytesToHex(bytes, 5), u"0FB600FFA5");
  EXPECT_EQ(BytesToHex(bytes, 0), u"");
  EXPECT_EQ(BytesToHex(bytes, -3), u"");
}

}  // namespace
}  // namespace vv
