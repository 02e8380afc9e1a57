// ARM64 images in the 64-bit process: mapped beside x64 ones, relocated,
// their forwarders and imports read, their code decoded as ARM64; hybrid
// images recognised from their load configuration; the 32-bit edition's
// refusal.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "inspect/AsmReport.h"
#include "inspect/Edition.h"
#include "inspect/ExportEnumeration.h"
#include "inspect/InstructionSet.h"
#include "inspect/Lister.h"
#include "inspect/PublicUnit.h"
#include "platform/loader/Process.h"
#include "platform/text/AnsiCodePage.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Listings.h"
#include "tests/support/MiniPe.h"

namespace vv {
namespace {

constexpr std::uint64_t kAt = 0x180001000;

TEST(Arm64Decoding, WordsGiveTextFlowAndTarget) {
  struct Case {
    std::uint32_t word;
    const char* text;
    InstructionFlow flow;
    std::optional<std::uint64_t> target;
    bool indirect;
  };
  using F = InstructionFlow;
  const Case cases[] = {
      {0xD65F03C0, "ret", F::Return, {}, false},
      {0xD65F0BFF, "retaa", F::Return, {}, false},
      {0xD65F0FFF, "retab", F::Return, {}, false},
      {0xD69F03E0, "eret", F::Return, {}, false},
      {0xD503237F, "pacibsp", F::Next, {}, false},
      {0xB8A00020, "ldadda w0, w0, [x1]", F::Next, {}, false},  // LSE
      {0x88A07C41, "cas w0, w1, [x2]", F::Next, {}, false},     // LSE
      {0xB8BFC020, "ldapr w0, [x1]", F::Next, {}, false},       // RCpc
      {0x94000010, "bl 0x0000000180001040", F::Call, kAt + 0x40, false},
      {0x17FFFFFF, "b 0x0000000180000FFC", F::Jump, kAt - 4, false},
      {0x54000041, "b.ne 0x0000000180001008", F::ConditionalJump, kAt + 8, false},
      {0x5400004E, "b.al 0x0000000180001008", F::Jump, kAt + 8, false},
      {0xB4000040, "cbz x0, 0x0000000180001008", F::ConditionalJump, kAt + 8, false},
      {0x36080040, "tbz w0, #0x1, 0x0000000180001008", F::ConditionalJump, kAt + 8, false},
      {0x10000080, "adr x0, 0x0000000180001010", F::Next, {}, false},
      {0xF0000010, "adrp x16, 0x0000000180004000", F::Next, {}, false},
      {0x58000040, "ldr x0, 0x0000000180001008", F::Next, {}, false},
      {0xD61F0200, "br x16", F::Jump, {}, true},
      {0xD63F0100, "blr x8", F::Call, {}, true},
      {0xD43E0000, "brk #0xF000", F::Trap, {}, false},
      {0x00000000, "udf #0x0", F::Trap, {}, false},
      {0x12800000, "mov w0, #-0x1", F::Next, {}, false},
      {0xFFFFFFFF, "???", F::Next, {}, false},
  };
  auto set = MakeAArch64InstructionSet();
  EXPECT_EQ(set->MaxLength(), 4u);
  // Twice: the second time the words' texts come from the set's memory.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      std::uint8_t bytes[4];
      std::memcpy(bytes, &c.word, 4);  // the host is little-endian, as the image
      DecodedInstruction out;
      const int length = set->Decode(ByteView(bytes, 4), kAt, kAt, false, false, out);
      EXPECT_EQ(length, std::strcmp(c.text, "???") == 0 ? UNKNOWN_OPCODE : 4);
      EXPECT_EQ(out.text(), c.text);
      EXPECT_EQ(out.Flow, c.flow);
      EXPECT_EQ(out.Target, c.target);
      EXPECT_EQ(out.Indirect, c.indirect);
    }
  }
  // Fewer than four bytes: cut by the caller's limit, or the end of what
  // can be read.
  const std::uint8_t half[2] = {0xC0, 0x03};
  DecodedInstruction out;
  EXPECT_EQ(set->Decode(ByteView(half, 2), kAt, kAt, true, false, out), OUT_OF_BLOCK);
  EXPECT_EQ(set->Decode(ByteView(half, 2), kAt, kAt, false, false, out), UNKNOWN_OPCODE);
}

// adrp's page is followed to the add or load that completes the address,
// and forgotten once something else writes the register or the flow leaves.
TEST(Arm64Decoding, AddressesFormedOverTwoInstructions) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> words;  // at kAt, kAt + 4, ...
    std::vector<OperandAddress> last;  // what the last instruction names
  };
  using Use = OperandAddress::Use;
  const std::uint64_t page = 0x180004000;
  const Case cases[] = {
      {"adrp + ldr", {0xF0000010, 0xF9400A00}, {{Use::Read, page + 0x10}}},  // ldr x0, [x16, #0x10]
      {"adrp + add", {0xF0000008, 0x91006100}, {{Use::Formed, page + 0x18}}},  // add x0, x8, #0x18
      {"adrp + ldr w", {0xF0000008, 0xB9400900}, {{Use::Read, page + 0x8}}},   // ldr w0, [x8, #0x8]
      {"overwritten", {0xF0000008, 0xAA0103E8, 0xF9400900}, {}},               // mov x8, x1
      {"after a call", {0xF0000008, 0x94000010, 0xF9400900}, {}},              // bl
      {"after a jump", {0xF0000008, 0x14000010, 0xF9400900}, {}},              // b
      {"kept over a test", {0xF0000008, 0xB4000040, 0xF9400900}, {{Use::Read, page + 0x10}}},
      {"other register", {0xF0000008, 0xF9400920}, {}},  // ldr x0, [x9, #0x10]
      {"adr", {0x10000080}, {{Use::Formed, kAt + 0x10}}},
      {"literal load", {0x58000040}, {{Use::Read, kAt + 8}}},
      {"call", {0x94000010}, {{Use::Branch, kAt + 0x40}}},
  };
  auto set = MakeAArch64InstructionSet();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecodedInstruction out;
    for (std::size_t i = 0; i < c.words.size(); ++i) {
      std::uint8_t bytes[4];
      std::memcpy(bytes, &c.words[i], 4);
      const std::uint64_t at = kAt + 4 * i;
      ASSERT_EQ(set->Decode(ByteView(bytes, 4), at, at, false, true, out), 4);
    }
    std::vector<std::pair<Use, std::uint64_t>> got, expected;
    for (std::size_t i = 0; i < out.OperandCount; ++i)
      got.emplace_back(out.Operands[i].use, out.Operands[i].address);
    for (const OperandAddress& o : c.last) expected.emplace_back(o.use, o.address);
    EXPECT_EQ(got, expected);
  }
}

TEST(Arm64Process, HoldsArm64AndX64ModulesEachDecodedAsItself) {
  ScopedProcess process(kPe32Plus);
  const HMODULE x64 = LoadLibraryW(test::FixtureW("basic64.dll"));
  const HMODULE arm64 = LoadLibraryW(test::FixtureW("arm64.dll"));
  ASSERT_NE(x64, 0u);
  ASSERT_NE(arm64, 0u) << CurrentProcess().LastError();
  EXPECT_EQ(&CurrentProcess().FormatAt(x64 + 0x1000), &kPe32Plus);
  EXPECT_EQ(&CurrentProcess().FormatAt(arm64 + 0x1000), &kPe32PlusArm64);
  EXPECT_EQ(CurrentProcess().DetailsOfModule(arm64)->machine, kMachineArm64);
  const FARPROC answer = GetProcAddress(arm64, "Answer");
  EXPECT_EQ(test::ListAt(answer, true), (TStrings{u"mov w0, #0x2A;40058052", u"ret;C0035FD6"}));
  EXPECT_EQ(test::ListAt(GetProcAddress(x64, "Alpha"), false).back(), u"ret");
  // The decoder contract, in either module's code.
  DISASM record;
  record.EIP = answer + 4;
  record.Archi = 64;
  EXPECT_EQ(Disasm(CurrentProcess(), &record), 4);
  EXPECT_STREQ(record.CompleteInstr, "ret");
}

TEST(Arm64Process, RelocatesFollowsForwardersAndReadsImports) {
  ScopedProcess process(kPe32Plus);
  const HMODULE first = LoadLibraryW(test::FixtureW("arm64.dll"));
  const HMODULE second = LoadLibraryW(test::FixtureW("arm64b.dll"));
  ASSERT_EQ(first, 0x180000000u);
  ASSERT_NE(second, 0u);
  ASSERT_NE(second, first);
  for (HMODULE base : {first, second}) {
    SCOPED_TRACE(base);
    // A pointer in data, fixed up by its DIR64 relocation where the image moved.
    auto pointer = CurrentProcess().Memory().read(GetProcAddress(base, "AnswerPointer"), 8);
    ASSERT_TRUE(pointer);
    EXPECT_EQ(*pointer->word(0, 8), GetProcAddress(base, "Answer"));
    std::vector<std::string> imports;
    for (const ImportSlot& slot : CurrentProcess().Imports(base))
      imports.push_back(std::string(slot.library) + "!" + std::string(slot.function));
    EXPECT_EQ(imports, (std::vector<std::string>{"KERNEL32.dll!GetCurrentProcessId",
                                                 "KERNEL32.dll!GetLastError"}));
  }
  EXPECT_EQ(GetProcAddress(first, "Forwarded"), GetProcAddress(second, "Answer"));
  EXPECT_EQ(GetProcAddress(first, "ForwardedByOrdinal"),
            CurrentProcess().GetProcAddressByOrdinal(second, 1));
  EXPECT_NE(GetProcAddress(first, "ForwardedByOrdinal"), 0u);
}

TEST(Arm64Editions, TheToolAndThe64BitEditionOpenArm64TheOthersAreRefused) {
  EXPECT_EQ(EditionForMachine(kMachineArm64), &kEdition64);
  EXPECT_EQ(EditionForMachine(kMachineArmThumb2), nullptr);
  EXPECT_EQ(EditionForMachine(kMachineArm64ec), nullptr);  // only in object files
  EXPECT_EQ(MachineName(kMachineArmThumb2), "ARM Thumb-2");
  EXPECT_EQ(MachineName(kMachineAmd64, true), "ARM64EC");
  EXPECT_EQ(MachineName(kMachineArm64, true), "ARM64X");
  const std::u16string arm64 = test::FixtureW("arm64.dll");
  // The Part's probe answers as it always did; ARM64 has a check of its own.
  EXPECT_FALSE(IsPE64File(arm64));
  EXPECT_FALSE(kEdition32.Refuses(arm64));
  ASSERT_NE(kEdition32.RefusesOther, nullptr);
  EXPECT_TRUE(kEdition32.RefusesOther(arm64));
  EXPECT_EQ(kEdition32.OtherRefusalText, u"32版 无法查看 ARM64 DLL.");
  EXPECT_FALSE(kEdition32.RefusesOther(test::FixtureW("abc.dll")));
  EXPECT_FALSE(kEdition64.Refuses(arm64));
  EXPECT_EQ(kEdition64.RefusesOther, nullptr);
  // A 32-bit process cannot map it.
  Process narrow(kPe32);
  auto loaded = narrow.Load(test::Fixture("arm64.dll"));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), "not a 32-bit x86 image (0xAA64)");
}

TEST(Arm64Hybrid, ImagesWithHybridMetadataAreNamedAndDecodedByTheirCodeMap) {
  struct Case {
    const char* dll;
    std::uint16_t machine;
    const char* name;
  };
  for (const Case& c : {Case{"hybrid64.dll", kMachineAmd64, "ARM64EC"},
                        Case{"hybridarm64.dll", kMachineArm64, "ARM64X"}}) {
    SCOPED_TRACE(c.dll);
    Process process(kPe32Plus);
    auto loaded = process.Load(test::Fixture(c.dll));
    ASSERT_TRUE(loaded);
    const HMODULE base = loaded.value();
    const auto details = process.DetailsOfModule(base);
    EXPECT_TRUE(details->hybrid);
    EXPECT_EQ(details->machine, c.machine);
    EXPECT_EQ(MachineName(details->machine, details->hybrid), c.name);
    TStrings arm, x64;
    DisasmFunction(process, process.GetProcAddress(base, "ArmCode"), arm, false);
    DisasmFunction(process, process.GetProcAddress(base, "X64Code"), x64, false);
    EXPECT_EQ(arm, (TStrings{u"mov w0, #0x2A", u"ret"}));
    EXPECT_EQ(x64, (TStrings{u"mov eax, 0x01", u"ret"}));
  }
  // Images without the metadata are no hybrids.
  Process plain(kPe32Plus);
  auto loaded = plain.Load(test::Fixture("arm64.dll"));
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(plain.DetailsOfModule(loaded.value())->hybrid);
}

// Hostile ARM64 images get the outcomes x64 ones get.
TEST(Arm64Hostile, BrokenImagesAreRefusedOrListedWithinBounds) {
  auto arm64 = test::ReadBytes(test::Fixture("arm64.dll"));
  const std::uint32_t nt = test::Get32(arm64, 0x3C);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* error;  // null: loads
  };
  auto pe32Magic = arm64;
  test::Put16(pe32Magic, nt + 24, 0x10B);
  std::vector<Case> cases = {
      {"PE32 magic", pe32Magic, "optional header is not PE32+"},
      {"truncated headers", {arm64.begin(), arm64.begin() + nt + 30}, "optional header"},
      {"truncated sections", {arm64.begin(), arm64.begin() + 0x600}, "section data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    test::WriteBytes(dir / "bad.dll", c.bytes);
    Process process(kPe32Plus);
    auto loaded = process.Load(dir / "bad.dll");
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().message().find(c.error), std::string::npos)
        << loaded.error().message();
  }
}

TEST(Arm64Hostile, RelocationsOfUnknownTypesAreLeftOutAndSaid) {
  // Code that reads a pointer, and a relocation block with one DIR64 entry
  // and one of a type no ARM64 image uses.
  test::MiniPe pe;
  pe.pe64 = true;
  pe.machine = kMachineArm64;
  pe.imageBase = 0x180000000;
  pe.code.assign(0x40, 0);
  const std::uint32_t ret = 0xD65F03C0;
  std::memcpy(pe.code.data(), &ret, 4);
  const std::uint8_t block[] = {0x00, 0x10, 0, 0, 12, 0, 0, 0, 0x10, 0xA0, 0x18, 0x70};
  std::memcpy(pe.code.data() + 0x20, block, sizeof block);
  pe.relocationRva = test::kMiniCodeRva + 0x20;
  pe.relocationSize = sizeof block;
  pe.exports = {{"Ret", 0}};
  test::TempDir dir;
  test::WriteBytes(dir / "first.dll", test::BuildMiniPe(pe));
  test::WriteBytes(dir / "second.dll", test::BuildMiniPe(pe));
  Process process(kPe32Plus);
  ASSERT_TRUE(process.Load(dir / "first.dll"));
  auto moved = process.Load(dir / "second.dll");
  ASSERT_TRUE(moved);
  const auto skipped = process.DetailsOfModule(moved.value())->skipped;
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0], "base relocation of type 7 left out (0x1018)");
  const std::uint64_t delta = moved.value() - 0x180000000;
  EXPECT_EQ(*process.Memory().read(moved.value() + 0x1010, 8)->word(0, 8), delta);
}

TEST(Arm64Hostile, HybridMetadataOutsideTheImageIsSaidAndIgnored) {
  auto bytes = test::ReadBytes(test::Fixture("hybrid64.dll"));
  // The load configuration's pointer to the metadata, as the linker wrote it.
  Process reference(kPe32Plus);
  auto loaded = reference.Load(test::Fixture("hybrid64.dll"));
  ASSERT_TRUE(loaded);
  const auto headers = ParsePeHeaders(ByteView(bytes.data(), bytes.size()), kPe32Plus).value();
  const std::uint64_t config = loaded.value() + headers.dirs[kDirLoadConfig].rva;
  const std::uint64_t metadata = *reference.Memory().read(config + 0xC8, 8)->word(0, 8);
  ASSERT_NE(metadata, 0u);
  auto at =
      std::search(bytes.begin(), bytes.end(), reinterpret_cast<const std::uint8_t*>(&metadata),
                  reinterpret_cast<const std::uint8_t*>(&metadata) + 8);
  ASSERT_NE(at, bytes.end());
  const std::uint64_t outside = 0xFFFFFFFFFFFFF000;
  std::memcpy(&*at, &outside, 8);
  test::TempDir dir;
  test::WriteBytes(dir / "hybrid.dll", bytes);
  Process process(kPe32Plus);
  auto hostile = process.Load(dir / "hybrid.dll");
  ASSERT_TRUE(hostile);
  const auto details = process.DetailsOfModule(hostile.value());
  EXPECT_TRUE(details->hybrid);  // it says it is one, and its code is read as its header's
  EXPECT_EQ(details->skipped, std::vector<std::string>{
                                  "hybrid metadata lies outside the image (0xFFFFFFFFFFFFF000)"});
  EXPECT_EQ(&process.FormatAt(process.GetProcAddress(hostile.value(), "ArmCode")), &kPe32Plus);
}

// The whole form follows an ARM64 jump table in its bounded forms: clang's
// (adr base; ldrb from the table; add ..., lsl #2; br) and MSVC's (ldr of a
// word with uxtw #2; add ..., sxtw #2); without a bound, or with a bound
// beyond any table, the path ends with a note.
TEST(Arm64WholeListing, JumpTablesInTheirBoundedForms) {
  const std::uint32_t ret = 0xD65F03C0;
  struct Case {
    const char* what;
    std::uint32_t bound;  // the cmp, or a nop for none
    std::uint32_t load;
    std::uint32_t add;
    std::vector<std::uint8_t> table;
    const char* note;
    std::size_t returns;  // listed
  };
  const Case cases[] = {
      {"ldrb, lsl #2",
       0x7100081F,
       0x3860692B,
       0x8B0B094A,
       {0, 1, 2, 0},
       "; 跳转表 0x0000000180001040, 3 项.",
       4},
      {"ldr word, sxtw #2",
       0x7100081F,
       0xB860592B,
       0x8B2BC94A,
       {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0},
       "; 跳转表 0x0000000180001040, 3 项.",
       4},
      {"no bound",
       0xD503201F,
       0x3860692B,
       0x8B0B094A,
       {0, 1, 2, 0},
       "; 跳转表 0x0000000180001040 的界限缺失, 为负或超过 4096 项: 未读取, 此路径到此为止.",
       1},
      {"no table",
       0x7100081F,
       0xD503201F,
       0x8B0B094A,
       {0, 1, 2, 0},
       "; 间接跳转, 目标未知: 此路径到此为止.",
       1},
      {"bound beyond any table",
       0x717FFC1F,
       0x3860692B,
       0x8B0B094A,
       {0, 1, 2, 0},
       "; 跳转表 0x0000000180001040 的界限缺失, 为负或超过 4096 项: 未读取, 此路径到此为止.",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint32_t> words = {
        c.bound,                     // cmp w0, #2
        0x54000148,                  // b.hi 0x2C (the default)
        0x90000009,                  // adrp x9, the code's page
        0x91010129,                  // add x9, x9, #0x40: the table
        0x1000008A,                  // adr x10, 0x20: the base
        c.load,                      // ldrb w11, [x9, x0] | ldr w11, [x9, w0, uxtw #2]
        c.add,                       // add x10, x10, x11, lsl #2 | add x10, x10, w11, sxtw #2
        0xD61F0140,                  // br x10
        ret,        ret, ret, ret};  // cases 0, 1, 2 and the default
    test::MiniPe pe;
    pe.pe64 = true;
    pe.machine = kMachineArm64;
    pe.imageBase = 0x180000000;
    pe.code.assign(0x40, 0);
    std::memcpy(pe.code.data(), words.data(), words.size() * 4);
    pe.code.insert(pe.code.end(), c.table.begin(), c.table.end());
    pe.exports = {{"Switch", 0}};
    test::TempDir dir;
    test::WriteBytes(dir / "switch.dll", test::BuildMiniPe(pe));
    Process process(kPe32Plus);
    auto base = process.Load(dir / "switch.dll");
    ASSERT_TRUE(base);
    TStrings lines;
    TLister(process, false, ListingForm::Whole)
        .List(process.GetProcAddress(base.value(), "Switch"), lines, false);
    EXPECT_NE(std::find(lines.begin(), lines.end(), Utf8ToUtf16(c.note)), lines.end());
    EXPECT_EQ(
        static_cast<std::size_t>(std::count_if(
            lines.begin(), lines.end(),
            [](const std::u16string& l) { return l.find(u"  ret") != std::u16string::npos; })),
        c.returns);
  }
}

// The fixture's switch, compiled by clang: every case is listed.
TEST(Arm64WholeListing, TheFixturesSwitchIsFollowedToEveryCase) {
  Process process(kPe32Plus);
  auto base = process.Load(test::Fixture("arm64.dll"));
  ASSERT_TRUE(base);
  TStrings lines;
  TLister(process, false, ListingForm::Whole)
      .List(process.GetProcAddress(base.value(), "Pick"), lines, false);
  EXPECT_NE(std::find(lines.begin(), lines.end(), u"; 跳转表 0x0000000180002000, 7 项."),
            lines.end());
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::u16string& l) { return l.ends_with(u"  ret"); }),
            8);  // seven cases and the default
}

class Arm64Report : public testing::Test {
 protected:
  ScopedProcess process_{kPe32Plus};
  TModuleTree tree_;
  test::TempDir dir_;
};

// Compares with a golden file; VV_REBASE=1 rewrites it instead.
void ExpectGolden(const std::string& actual, const std::string& name) {
  const auto path = std::filesystem::path(VV_SOURCE_DIR "/tests/inspect/golden") / name;
  if (std::getenv("VV_REBASE") != nullptr) {
    test::WriteBytes(path, std::vector<std::uint8_t>(actual.begin(), actual.end()));
    return;
  }
  EXPECT_EQ(actual, test::ReadText(path)) << "golden file " << path;
}

// The whole fixture, annotated: adrp + add forming a string's address, adrp
// + ldr reading an import slot, a branch to the import thunk, a call to a
// sibling export, the jump table's adr, LSE and pointer authentication.
TEST_F(Arm64Report, MatchesTheGoldenReport) {
  const PVirtualNode module = tree_.AddChild(nullptr);
  LoadDllExports(CurrentProcess(), tree_, test::FixtureW("arm64.dll"), module);
  const auto path = test::Widen(dir_ / "report.txt");
  SaveAsmCode(CurrentProcess(), tree_, module, path, true, {}, true);
  ExpectGolden(test::ReadText(dir_ / "report.txt"), "arm64-annotated.report");
  SaveAsmCode(CurrentProcess(), tree_, module, path, true, {}, false);
  ExpectGolden(test::ReadText(dir_ / "report.txt"), "arm64.report");
}

}  // namespace
}  // namespace vv
