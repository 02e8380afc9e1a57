// Loading a library builds its module node and one export node per name.

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "inspect/ExportEnumeration.h"
#include "platform/loader/Process.h"
#include "platform/text/AnsiCodePage.h"
#include "tests/support/Fixtures.h"
#include "tests/support/MiniPe.h"

namespace vv {
namespace {

// Holds the module node together with value copies of its export nodes' data, so a test can
// compare them after the tree has changed.
struct Opened {
  PVirtualNode module;
  std::vector<TModuleNode> exports;
};

// Adds a fresh top-level node and lets LoadDllExports fill it and its children. It then walks the
// children from GetFirstChild through GetNextSibling until nullptr, so the exports keep the tree's
// order.
Opened Open(TModuleTree& tree, const std::u16string& file) {
  Opened o{tree.AddChild(nullptr), {}};
  LoadDllExports(CurrentProcess(), tree, file, o.module);
  for (PVirtualNode n = tree.GetFirstChild(o.module); n != nullptr; n = tree.GetNextSibling(n))
    o.exports.push_back(*tree.GetNodeData(n));
  return o;
}

std::vector<std::u16string> Names(const Opened& o) {
  std::vector<std::u16string> names;
  for (const TModuleNode& e : o.exports) names.push_back(e.Text);
  return names;
}

TEST(Enumeration, ListsTheNameTableInOrder) {
  ScopedProcess process;
  TModuleTree tree;
  const Opened abc = Open(tree, test::FixtureW("abc.dll"));
  const TModuleNode& module = *tree.GetNodeData(abc.module);
  EXPECT_EQ(module.Text, u"abc.dll");
  EXPECT_EQ(module.NodeType, TNodeType::ntRoot);
  // The module's Tag matches its number of export nodes: 3 here, 15 for basic.dll, and 0 when
  // nothing is listed.
  EXPECT_EQ(module.Tag, 3);
  EXPECT_EQ(module.Address, 0u);
  EXPECT_EQ(Names(abc), (std::vector<std::u16string>{u"Alpha", u"Beta", u"Gamma"}));

  const HMODULE base = LoadLibraryW(test::FixtureW("abc.dll"));
  for (const TModuleNode& e : abc.exports) {
    EXPECT_EQ(e.NodeType, TNodeType::ntChild);
    EXPECT_EQ(e.Tag, 0);
    // Each node's address must equal a look-up by its own text in the same process, through a
    // second load of the same file.
    EXPECT_EQ(e.Address, GetProcAddress(base, Utf16ToUtf8(e.Text).c_str()));
    EXPECT_NE(e.Address, 0u);
  }
}

TEST(Enumeration, TrimsNamesAndLooksThemUpByTheTrimmedName) {
  ScopedProcess process;
  TModuleTree tree;
  const Opened basic = Open(tree, test::FixtureW("basic.dll"));
  const HMODULE base = LoadLibraryW(test::FixtureW("basic.dll"));
  auto address = [&](const char* name) { return GetProcAddress(base, name); };

  // The table as the linker sorted it, after the fixture's patch step.
  struct Expected {
    std::u16string text;
    FARPROC address;
  };
  // Rows follow the name table's order. A trimmed name is looked up again by its trimmed text, so
  // two table entries can show one text and one address.
  const Expected expected[] = {
      {u"LeadSpace", 0},  // " LeadSpace": no export "LeadSpace"
      {u"Alpha", address("Alpha")},
      {u"Bad\uFFFD\uFFFD", address("Bad\xFF\xFE")},  // no UTF-8: looked up by its bytes
      {u"Beta", address("Beta")},
      {u"Caf\u00E9", address("Beta")},  // UTF-8 bytes C3 A9, looked up by the same bytes
      {u"CallFirst", address("CallFirst")},
      {u"CtlName", address("Beta")},  // the plain CtlName
      {u"DataObject", address("DataObject")},
      {u"Gamma", address("Gamma")},
      {u"JumpFirst", address("JumpFirst")},
      {u"NoReturn", address("NoReturn")},
      {u"CtlName", address("Beta")},  // "\t\x01CtlName\x02\n" trimmed finds the plain one
      {u"TrailSpace", address("Gamma")},
      {u"TrailSpace", address("Gamma")},  // "TrailSpace " trimmed finds the plain one
      {u"Undecodable", address("Undecodable")},
  };
  // Every name-table entry becomes a child, the duplicated texts included, and the module's Tag
  // counts all fifteen.
  ASSERT_EQ(basic.exports.size(), std::size(expected));
  EXPECT_EQ(tree.GetNodeData(basic.module)->Tag, 15);
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(basic.exports[i].Text, expected[i].text);
    EXPECT_EQ(basic.exports[i].Address, expected[i].address);
  }
  // Only the untrimmed name exists, which is why the trimmed "LeadSpace" row above resolves to 0.
  EXPECT_NE(address(" LeadSpace"), 0u);  // the raw name is exported
  EXPECT_NE(address("Bad\xFF\xFE"), 0u);
}

// A name the table holds twice is found as its first entry, by the export
// list and by a look-up alike, in a sorted table (searched) and in one out
// of order (hashed); each entry keeps its own ordinal.
TEST(Enumeration, EqualNamesFindTheFirstOfThem) {
  struct Case {
    std::vector<std::uint32_t> entries;  // "Same" is string 0, "Other" string 1
    std::size_t first;                   // the first "Same"
  };
  // {0,1,0} reads Same, Other, Same, which is out of order, so its first Same is entry 0. {1,0,0}
  // reads Other, Same, Same, which is sorted, so its first Same is entry 1.
  for (const Case& c : {Case{{0, 1, 0}, 0}, Case{{1, 0, 0}, 1}}) {
    SCOPED_TRACE(c.first);
    test::MiniPe pe;
    pe.code = {0xC3, 0xC3, 0xC3};
    // The names come from nameEntries indexing into strings. Exports i = 0..2 point at code offset
    // i, one ret byte each.
    pe.exports = {{"", 0}, {"", 1}, {"", 2}};
    pe.strings = {"Same", "Other"};
    pe.nameEntries = c.entries;
    test::TempDir dir;
    test::WriteBytes(dir / "equal.dll", test::BuildMiniPe(pe));
    ScopedProcess process;
    TModuleTree tree;
    const Opened o = Open(tree, test::Widen(dir / "equal.dll"));
    const HMODULE base = LoadLibraryW(test::Widen(dir / "equal.dll"));
    ASSERT_EQ(o.exports.size(), 3u);
    const FARPROC code = base + test::kMiniCodeRva;
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_EQ(o.exports[i].Address, c.entries[i] == 0 ? code + c.first : code + i) << i;
    EXPECT_EQ(GetProcAddress(base, "Same"), code + c.first);
    // Looked up by its own position rather than by name, entry 2 still keeps its own address,
    // code+2.
    EXPECT_EQ(CurrentProcess().DetailsOfName(base, 2)->address, code + 2);
  }
}

TEST(Enumeration, OrdinalOnlyAndNoExportDirectoryGiveNoChildren) {
  ScopedProcess process;
  TModuleTree tree;
  // These files still name their module node, unlike a failed load, but have Tag 0 and no
  // children.
  for (const char* file : {"ordinals.dll", "noexports.dll"}) {
    SCOPED_TRACE(file);
    const Opened o = Open(tree, test::FixtureW(file));
    EXPECT_EQ(tree.GetNodeData(o.module)->Text, Utf8ToUtf16(file));
    EXPECT_EQ(tree.GetNodeData(o.module)->Tag, 0);
    EXPECT_TRUE(o.exports.empty());
  }
}

TEST(Enumeration, OpeningTwiceGivesTwoEqualModules) {
  ScopedProcess process;
  TModuleTree tree;
  const Opened first = Open(tree, test::FixtureW("abc.dll"));
  const Opened second = Open(tree, test::FixtureW("abc.dll"));
  // Opening a file again adds a second module instead of reusing the first.
  EXPECT_NE(first.module, second.module);
  EXPECT_EQ(tree.ModuleCount(), 2u);
  ASSERT_EQ(first.exports.size(), second.exports.size());
  for (std::size_t i = 0; i < first.exports.size(); ++i) {
    EXPECT_EQ(first.exports[i].Text, second.exports[i].Text);
    EXPECT_EQ(first.exports[i].Address, second.exports[i].Address);
  }
}

TEST(Enumeration, AFileThatCannotBeLoadedLeavesAnEmptyModuleNode) {
  ScopedProcess process;
  TModuleTree tree;
  // The first is a 64-bit image in this 32-bit process and the second does not exist. Either way
  // the node stays as AddChild made it, with even its text left empty.
  for (const std::u16string& file : {test::FixtureW("win64.dll"), test::FixtureW("missing.dll")}) {
    const Opened o = Open(tree, file);
    const TModuleNode& m = *tree.GetNodeData(o.module);
    EXPECT_EQ(m.Text, u"");
    EXPECT_EQ(m.NodeType, TNodeType::ntRoot);
    EXPECT_EQ(m.Tag, 0);
    EXPECT_TRUE(o.exports.empty());
  }
}

TEST(Enumeration, ModuleNameIsWhatFollowsTheLastSeparator) {
  // Only '/' separates. The backslash and the colon stay in the name, and a path ending in '/'
  // gives an empty name.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"C:\\libs\\sample.dll", u"C:\\libs\\sample.dll"},  // "\\" and ":" are no separators
      {u"/tmp/we:ird.dll", u"we:ird.dll"},
      {u"/tmp/dir\\x.dll", u"dir\\x.dll"},
      {u"/usr/lib/wine/sample.dll", u"sample.dll"},
      {u"sample.dll", u"sample.dll"},
      {u"dir/", u""},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(ExtractModuleName(path), name);
}

TEST(Enumeration, TrimRemovesSpacesAndControlCharactersAtBothEnds) {
  // Characters up to 32 are trimmed from both ends, while those inside the name are kept.
  EXPECT_EQ(TrimName(u" \t\x01Name Inside\x1F\n "), u"Name Inside");
  EXPECT_EQ(TrimName(u"\x7F"
                     u"Del"),
            u"\x7F"
            u"Del");  // 127 is above 32
  // A name of nothing but trimmed characters becomes empty.
  EXPECT_EQ(TrimName(u"   "), u"");
}

TEST(ModuleTree, NavigatesAndAnnouncesAModulesChildrenInOneStep) {
  std::vector<std::tuple<PVirtualNode, std::uint32_t, std::uint32_t>> added;
  std::vector<PVirtualNode> freed;
  PVirtualNode module = nullptr;
  {
    TModuleTree tree;
    // The callback receives the parent, the index of the first new child and how many were added.
    tree.OnNodesAdded = [&](PVirtualNode p, std::uint32_t first, std::uint32_t count) {
      added.emplace_back(p, first, count);
    };
    tree.OnFreeNode = [&](PVirtualNode n) { freed.push_back(n); };

    module = tree.AddChild(nullptr);
    EXPECT_EQ(*tree.GetNodeData(module), TModuleNode{});
    EXPECT_EQ(tree.GetNodeData(nullptr), nullptr);
    // The root has no data, and a top-level node reports nullptr as its parent.
    EXPECT_EQ(tree.GetNodeData(tree.RootNode()), nullptr);
    EXPECT_EQ(tree.GetParent(module), nullptr);
    {
      // While the TreeUpdate lives, additions are held back. Its end announces all five children
      // in one call, (module, 0, 5).
      TreeUpdate update(tree);
      for (int i = 0; i < 5; ++i) tree.AddChild(module);
      EXPECT_EQ(added.size(), 1u);  // only the module so far
    }
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[1], std::make_tuple(module, 0u, 5u));

    PVirtualNode child = tree.GetFirstChild(module);
    int count = 0;
    for (; child != nullptr; child = tree.GetNextSibling(child), ++count)
      EXPECT_EQ(tree.GetParent(child), module);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(tree.GetFirst(), module);
    EXPECT_EQ(tree.GetNextSibling(module), nullptr);
  }
  // Destroying the tree frees all six nodes, each child before its module.
  EXPECT_EQ(freed.size(), 6u);
  EXPECT_EQ(freed.back(), module);  // children first
}

}  // namespace
}  // namespace vv
