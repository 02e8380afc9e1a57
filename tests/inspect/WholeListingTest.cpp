// The whole form of a listing and the walk behind it, on images written for
// each case: branches past the first return, loops, jump tables in their
// bounded forms, and what hostile code and hostile .pdata make of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>

#include "inspect/FunctionGraph.h"
#include "inspect/Lister.h"
#include "platform/loader/Process.h"
#include "tests/support/Fixtures.h"
#include "tests/support/MiniPe.h"

namespace vv {
namespace {

using Bytes = std::vector<std::uint8_t>;

void Append(Bytes& code, std::initializer_list<std::uint8_t> bytes) {
  code.insert(code.end(), bytes);
}
void Append32(Bytes& code, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) code.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// One image of code with an export F at its first byte, in a process of its
// width, listed and walked as the whole form does.
class Image {
 public:
  explicit Image(test::MiniPe pe) : process_(pe.pe64 ? kPe32Plus : kPe32) {
    if (pe.exports.empty()) pe.exports.push_back({"F", 0});
    bytes_ = test::BuildMiniPe(pe);
    base_ = process_.LoadImage(ByteView(bytes_.data(), bytes_.size())).value();
  }
  std::uint64_t Code(std::uint64_t offset = 0) const { return base_ + test::kMiniCodeRva + offset; }
  TStrings Whole(bool withOpcode = false) const {
    TStrings lines;
    TLister(process_, false, ListingForm::Whole).List(Code(), lines, withOpcode);
    return lines;
  }
  FunctionGraph Graph() const {
    FunctionGraph graph;
    TLister(process_, false, ListingForm::Whole).WalkFunction(Code(), graph);
    return graph;
  }

 private:
  Process process_;
  Bytes bytes_;
  HMODULE base_ = 0;
};

bool HasNote(const FunctionGraph& g, WalkNoteKind kind) {
  return std::any_of(g.Notes.begin(), g.Notes.end(),
                     [kind](const WalkNote& n) { return n.Kind == kind; });
}

TEST(WholeListing, FollowsABranchPastTheFirstReturnInEitherWidth) {
  for (const bool pe64 : {false, true}) {
    SCOPED_TRACE(pe64 ? "64-bit" : "32-bit");
    test::MiniPe pe;
    pe.pe64 = pe64;
    // test eax, eax / jz +1 / ret / xor eax, eax / ret
    pe.code = {0x85, 0xC0, 0x74, 0x01, 0xC3, 0x31, 0xC0, 0xC3};
    const Image image(pe);
    const std::u16string a = pe64 ? u"00000000" : u"";
    EXPECT_EQ(image.Whole(),
              (TStrings{a + u"10001000  test eax, eax", a + u"10001002  jz 0x" + a + u"10001005",
                        a + u"10001004  ret", u"loc_" + a + u"10001005:",
                        a + u"10001005  xor eax, eax", a + u"10001007  ret"}));
    EXPECT_EQ(image.Whole(true)[0], a + u"10001000  test eax, eax;85C0");

    const FunctionGraph g = image.Graph();
    ASSERT_EQ(g.Blocks.size(), 3u);
    EXPECT_EQ(g.Blocks[2].Start, image.Code(5));
    EXPECT_TRUE(g.Blocks[2].Targeted);
    ASSERT_EQ(g.Edges.size(), 2u);
    EXPECT_EQ(g.Edges[0].To, 1u);
    EXPECT_EQ(g.Edges[0].Kind, EdgeKind::FallThrough);
    EXPECT_EQ(g.Edges[1].To, 2u);
    EXPECT_EQ(g.Edges[1].Kind, EdgeKind::Taken);
  }
}

TEST(WholeListing, ASelfLoopIsOneBlockWithAnEdgeToItself) {
  test::MiniPe pe;
  pe.code = {0xEB, 0xFE};
  const Image image(pe);
  EXPECT_EQ(image.Whole(), (TStrings{u"loc_10001000:", u"10001000  jmp 0x10001000"}));
  const FunctionGraph g = image.Graph();
  ASSERT_EQ(g.Edges.size(), 1u);
  EXPECT_EQ(g.Edges[0].From, 0u);
  EXPECT_EQ(g.Edges[0].To, 0u);
}

TEST(WholeListing, ABranchIntoAnInstructionListsBothDecodings) {
  test::MiniPe pe;
  // jz +1 lands on the C3 inside mov eax, 0xC3.
  pe.code = {0x74, 0x01, 0xB8, 0xC3, 0x00, 0x00, 0x00, 0xC3};
  const Image image(pe);
  const TStrings lines = image.Whole();
  EXPECT_EQ(lines, (TStrings{u"10001000  jz 0x10001003", u"10001002  mov eax, 0xC3",
                             u"; 跳转目标 0x10001003 位于此指令中间.", u"loc_10001003:",
                             u"10001003  ret", u"; ---- 间隔 3 字节 ----", u"10001007  ret"}));
}

TEST(WholeListing, BranchesToTheNextExportAreTailCalls) {
  // F: jz G / xor eax, eax / jmp G; G, right after F: ret. Branches short
  // of the next export need no look-up; one that reaches it does.
  test::MiniPe pe;
  pe.code = {0x74, 0x04, 0x31, 0xC0, 0xEB, 0x00, 0xC3};
  pe.exports = {{"F", 0}, {"G", 6}};
  const Image image(pe);
  EXPECT_EQ(image.Whole(),
            (TStrings{u"10001000  jz 0x10001006", u"; 条件尾调用 0x10001006: 另一导出, 未跟随.",
                      u"10001002  xor eax, eax", u"10001004  jmp 0x10001006",
                      u"; 尾调用 0x10001006: 属于另一函数, 未跟随."}));
}

TEST(WholeListing, TwoToTheTwentyTinyBlocksStopAtTheCeiling) {
  test::MiniPe pe;
  for (int i = 0; i < (1 << 20); ++i) Append(pe.code, {0x74, 0x00});  // jz to the next one
  pe.code.push_back(0xC3);
  const Image image(pe);
  const TStrings lines = image.Whole();
  // Each block after the first is a branch's target: a label line each.
  ASSERT_EQ(lines.size(), 20000u + 19999u + 1u);
  EXPECT_EQ(lines.back(), u"; 已列出 20000 条指令, 已达上限, 列表在此截断.");
  EXPECT_EQ(image.Graph().Blocks.size(), 20000u);
}

// cmp eax, BOUND / ja default / jmp [eax*4 + table] / int3 x2 / default: ret
// / three cases / the table of three entries at +0x20.
Bytes SwitchCode(std::initializer_list<std::uint8_t> bound, std::uint32_t table) {
  Bytes code;
  code.insert(code.end(), bound);  // seven bytes: a cmp and a ja, or nops
  Append(code, {0xFF, 0x24, 0x85});
  Append32(code, table);
  Append(code, {0xCC, 0xCC, 0xC3, 0x40, 0xC3, 0x48, 0xC3, 0xC3});
  code.resize(0x20, 0xCC);
  for (std::uint32_t target : {0x10001011u, 0x10001013u, 0x10001015u}) Append32(code, target);
  return code;
}

TEST(WholeListing, ReadsABoundedJumpTable) {
  test::MiniPe pe;
  pe.code = SwitchCode({0x90, 0x90, 0x83, 0xF8, 0x02, 0x77, 0x09}, 0x10001020);
  const Image image(pe);
  const FunctionGraph g = image.Graph();
  EXPECT_TRUE(HasNote(g, WalkNoteKind::SwitchTable));
  EXPECT_EQ(g.Instructions.size(), 11u);  // nop x2, cmp, ja, jmp, ret, inc, ret, dec, ret, ret
  EXPECT_EQ(std::count_if(g.Edges.begin(), g.Edges.end(),
                          [](const FlowEdge& e) { return e.Kind == EdgeKind::Switch; }),
            3);
  const TStrings lines = image.Whole();
  EXPECT_NE(std::find(lines.begin(), lines.end(), u"; 跳转表 0x10001020, 3 项."), lines.end());
}

TEST(WholeListing, HostileJumpTablesEndTheirPathWithANote) {
  struct Case {
    const char* what;
    Bytes code;
    WalkNoteKind note;
  };
  const Case cases[] = {
      {"a bound of 2^31 entries",
       SwitchCode({0x3D, 0xFF, 0xFF, 0xFF, 0x7F, 0x77, 0x09}, 0x10001020),
       WalkNoteKind::SwitchTooLarge},
      {"a bound of 4097 entries",
       SwitchCode({0x3D, 0x00, 0x10, 0x00, 0x00, 0x77, 0x09}, 0x10001020),
       WalkNoteKind::SwitchTooLarge},
      {"a negative bound", SwitchCode({0x90, 0x90, 0x83, 0xF8, 0xFF, 0x77, 0x09}, 0x10001020),
       WalkNoteKind::SwitchTooLarge},
      {"no bound at all", SwitchCode({0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90}, 0x10001020),
       WalkNoteKind::SwitchTooLarge},
      {"a table outside the image",
       SwitchCode({0x90, 0x90, 0x83, 0xF8, 0x02, 0x77, 0x09}, 0x7FFF0000),
       WalkNoteKind::IndirectJump},
      {"entries outside the code",
       SwitchCode({0x90, 0x90, 0x83, 0xF8, 0x02, 0x77, 0x09}, 0x10000000),
       WalkNoteKind::OutsideCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::MiniPe pe;
    pe.code = c.code;
    const Image image(pe);
    const FunctionGraph g = image.Graph();
    EXPECT_TRUE(HasNote(g, c.note));
    EXPECT_LE(g.Instructions.size(), 8u);  // the bound's code, the jump, the default
  }
}

// x64 code whose .pdata is hostile: entries that overlap, leave the image or
// chain in a cycle. The walk still lists the code its branches reach.
TEST(WholeListing, HostilePdataGivesAListingAllTheSame) {
  constexpr std::uint32_t kPdata = 0x100;   // the table, in the code section
  constexpr std::uint32_t kUnwind = 0x200;  // unwind data, likewise
  auto entry = [](Bytes& code, std::uint32_t at, std::uint32_t begin, std::uint32_t end,
                  std::uint32_t unwind) {
    for (std::uint32_t v : {begin, end, unwind}) {
      for (int i = 0; i < 4; ++i) code[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
      at += 4;
    }
  };
  // A chained unwind record at `at` whose parent entry is (begin, end, unwind).
  auto chain = [&](Bytes& code, std::uint32_t at, std::uint32_t begin, std::uint32_t end,
                   std::uint32_t unwind) {
    code[at] = 1 | (0x4 << 3);  // version 1, UNW_FLAG_CHAININFO
    code[at + 2] = 0;           // no unwind codes
    entry(code, at + 4, begin, end, unwind);
  };
  struct Case {
    const char* what;
    std::function<void(Bytes&)> table;
    std::uint32_t entries;
  };
  const std::uint32_t f = test::kMiniCodeRva;
  const Case cases[] = {
      {"overlapping entries",
       [&](Bytes& c) {
         entry(c, kPdata, f, f + 0x40, f + kUnwind);
         entry(c, kPdata + 12, f + 2, f + 4, f + kUnwind);
       },
       2},
      {"entries beyond the image", [&](Bytes& c) { entry(c, kPdata, f, 0xFFFFFFF0, 0xFFFFFFF0); },
       1},
      {"a chain in a cycle",
       [&](Bytes& c) {
         entry(c, kPdata, f, f + 0x40, f + kUnwind);
         chain(c, kUnwind, f, f + 0x40, f + kUnwind + 0x20);
         chain(c, kUnwind + 0x20, f, f + 0x40, f + kUnwind);
       },
       1},
      {"a directory larger than the image",
       [&](Bytes& c) { entry(c, kPdata, f, f + 0x40, f + kUnwind); }, 0x10000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::MiniPe pe;
    pe.pe64 = true;
    // test eax, eax / jz +1 / ret / xor eax, eax / jmp +0 (on) / ret
    pe.code = {0x85, 0xC0, 0x74, 0x01, 0xC3, 0x31, 0xC0, 0xEB, 0x00, 0xC3};
    pe.code.resize(0x300, 0xCC);
    c.table(pe.code);
    pe.exceptionRva = f + kPdata;
    pe.exceptionSize = 12 * c.entries;
    const Image image(pe);
    const FunctionGraph g = image.Graph();
    // Six where the entries hold the jump's target, five where they say it
    // lies in no piece of the function (then a tail call).
    EXPECT_GE(g.Instructions.size(), 5u);
    EXPECT_LE(g.Instructions.size(), 6u);
    EXPECT_FALSE(g.Truncated);
  }
}


// A fixture library in a process of its width, its exports walked.
class FixtureImage {
 public:
  FixtureImage(const PeFormat& format, const std::string& dll)
      : process_(format), base_(process_.LoadLibrary(test::Fixture(dll))) {}
  HMODULE Base() const { return base_; }
  std::uint64_t At(const char* name) const { return process_.GetProcAddress(base_, name); }
  TStrings Whole(const char* name) const {
    TStrings lines;
    TLister(process_, false, ListingForm::Whole).List(At(name), lines, false);
    return lines;
  }
  TStrings Part(const char* name) const {
    TStrings lines;
    TLister(process_).List(At(name), lines, false);
    return lines;
  }
  FunctionGraph Graph(const char* name) const {
    FunctionGraph graph;
    TLister(process_, false, ListingForm::Whole).WalkFunction(At(name), graph);
    return graph;
  }

 private:
  Process process_;
  HMODULE base_;
};

// Two pieces chained by their unwind data, an export between them: the
// jump into the second piece is followed, the jump to the export is not.
TEST(WholeFixture, FollowsAChainedPieceAndStopsAtATailCall) {
  const FixtureImage dll(kPe32Plus, "chain64.dll");
  ASSERT_EQ(dll.Base(), 0x180000000u);
  EXPECT_EQ(
      dll.Whole("Chained"),
      (TStrings{u"0000000180001000  push rbx", u"0000000180001001  test ecx, ecx",
                u"0000000180001003  jz 0x0000000180001007",
                u"0000000180001005  jmp 0x000000018000100D", u"loc_0000000180001007:",
                u"0000000180001007  pop rbx", u"0000000180001008  jmp 0x000000018000100A",
                u"; 尾调用 0x000000018000100A: 属于另一函数, 未跟随.", u"; ---- 间隔 3 字节 ----",
                u"loc_000000018000100D:", u"000000018000100D  mov eax, 0x01",
                u"0000000180001012  pop rbx", u"0000000180001013  ret"}));
  // A leaf without an entry of its own: its jump to an export leaves it.
  EXPECT_EQ(dll.Whole("Tail"), (TStrings{u"0000000180001014  jmp 0x0000000180001000",
                                         u"; 尾调用 0x0000000180001000: 属于另一函数, 未跟随."}));
}

// The same C source built by gcc -O2 (mingw-w64) and by clang-14 for the
// MSVC targets: what each function's whole listing must hold, whatever
// the compiler's exact choices.
TEST(WholeFixture, CompiledCodeIsFollowedToEveryReturn) {
  struct Dll {
    const PeFormat& format;
    const char* file;
  };
  const Dll dlls[] = {{kPe32, "whole.dll"},
                      {kPe32Plus, "whole64.dll"},
                      {kPe32, "whole-msvc.dll"},
                      {kPe32Plus, "whole-msvc64.dll"}};
  for (const Dll& d : dlls) {
    SCOPED_TRACE(d.file);
    const FixtureImage dll(d.format, d.file);
    ASSERT_NE(dll.Base(), 0u);
    auto count = [](const TStrings& lines, std::u16string_view what) {
      return std::count_if(lines.begin(), lines.end(), [what](const std::u16string& l) {
        return l.find(what) != std::u16string::npos;
      });
    };
    // The early return comes first; the work after it is listed too.
    EXPECT_GT(count(dll.Whole("EarlyReturn"), u"  ret"), count(dll.Part("EarlyReturn"), u"ret"));
    // The error path, wherever the compiler put it, with both its calls.
    EXPECT_EQ(count(dll.Whole("Checked"), u"  call "), 2);
    // The switch: eight cases read from the table, each reached.
    const FunctionGraph sw = dll.Graph("Dispatch");
    EXPECT_TRUE(std::any_of(sw.Notes.begin(), sw.Notes.end(), [](const WalkNote& n) {
      return n.Kind == WalkNoteKind::SwitchTable && n.Count == 8;
    }));
    EXPECT_GE(std::count_if(sw.Edges.begin(), sw.Edges.end(),
                            [](const FlowEdge& e) { return e.Kind == EdgeKind::Switch; }),
              7);  // the compiler may let two cases share their code
    // The loop's edge back.
    const FunctionGraph loop = dll.Graph("SumLoop");
    EXPECT_TRUE(std::any_of(loop.Edges.begin(), loop.Edges.end(),
                            [](const FlowEdge& e) { return e.To <= e.From; }));
    // Each instruction listed once, in address order.
    for (const char* name : {"Checked", "Dispatch", "SumLoop", "TailCaller"}) {
      const FunctionGraph g = dll.Graph(name);
      EXPECT_TRUE(std::is_sorted(g.Instructions.begin(), g.Instructions.end(),
                                 [](const GraphInstruction& a, const GraphInstruction& b) {
                                   return a.Address <= b.Address;
                                 }))
          << name;
    }
  }
}

}  // namespace
}  // namespace vv
