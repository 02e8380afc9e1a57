// The tree's filter: Qt's model tester over it while modules fill and the
// query changes, what it shows checked against a plain search of the store,
// the matching rules (case, separators, deeper nodes), and the same filter
// over a plain item model.

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QStandardItemModel>
#include <string>
#include <utility>
#include <vector>

#include "platform/views/TreeFilterModel.h"
#include "platform/views/VirtualTree.h"
#include "tests/support/ItemTree.h"

namespace vv {
namespace {

using namespace vv::test;

using Shown = std::vector<std::pair<std::u16string, std::vector<std::u16string>>>;

std::u16string Text(const QModelIndex& index) {
  const QString text = index.data().toString();
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

// What a filter shows, top-level rows with their children.
Shown ShownRows(const QAbstractItemModel& filter) {
  Shown rows;
  for (int m = 0; m < filter.rowCount(); ++m) {
    const QModelIndex module = filter.index(m, 0);
    rows.push_back({Text(module), {}});
    for (int r = 0; r < filter.rowCount(module); ++r)
      rows.back().second.push_back(Text(filter.index(r, 0, module)));
  }
  return rows;
}

class TreeFilter : public testing::Test {
 protected:
  TreeFilter() { ShowNames(tree); }
  TTreeFilterModel& filter() { return tree.Filter(); }

  Shown Rows() { return ShownRows(filter()); }
  // The node's row in the filter; invalid when it is filtered out.
  QModelIndex ShownIndex(PItem node) { return filter().mapFromSource(tree.Model().IndexOf(node)); }
  // The same worked out from the store by a plain search.
  Shown Expected(const std::u16string& query) {
    const std::u16string folded = FoldCase(query);
    Shown rows;
    for (PItem m = tree.Tree().GetFirst(); m != nullptr; m = tree.Tree().GetNextSibling(m)) {
      std::vector<std::u16string> children;
      for (PItem n = tree.Tree().GetFirstChild(m); n != nullptr; n = tree.Tree().GetNextSibling(n))
        if (FoldCase(tree.GetNodeData(n)->Name).find(folded) != std::u16string::npos)
          children.push_back(tree.GetNodeData(n)->Name);
      if (query.empty() || !children.empty()) rows.push_back({tree.GetNodeData(m)->Name, children});
    }
    return rows;
  }

  TItemTree tree{nullptr};
};

TEST_F(TreeFilter, StaysConsistentWhileModulesFillAndTheQueryChanges) {
  QAbstractItemModelTester tester(&filter(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  QAbstractItemModelTester modelTester(&tree.Model(),
                                       QAbstractItemModelTester::FailureReportingMode::Fatal);
  filter().SetFilterText(QStringLiteral("7"));
  AddModule(tree, u"m0", 1000);
  const PItem empty = Add(tree, nullptr, u"none");  // no child, hidden while filtering
  AddModule(tree, u"m1", 30);
  EXPECT_EQ(Rows(), Expected(u"7"));
  EXPECT_EQ(filter().Children(), 1030u);

  for (const char16_t* query : {u"", u"1", u"ZZ", u"M1.2", u"99", u"."}) {
    filter().SetFilterText(QString::fromStdU16String(query));
    EXPECT_EQ(Rows(), Expected(query)) << QString::fromStdU16String(query).toStdString();
  }
  // A hidden node whose first child matches comes in; one that does not stays out.
  filter().SetFilterText(QStringLiteral("late"));
  EXPECT_TRUE(Rows().empty());
  {
    TNodeTreeUpdate update(tree.Tree());
    Add(tree, empty, u"late.0");
    Add(tree, empty, u"early");
  }
  AddModule(tree, u"m2", 5);
  EXPECT_EQ(Rows(), Expected(u"late"));
  EXPECT_EQ(filter().Matches(), 1u);
  // A text that changes after its row came is matched again.
  tree.GetNodeData(tree.Tree().GetFirstChild(empty))->Name = u"early too";
  tree.Model().NodeChanged(tree.Tree().GetFirstChild(empty));
  EXPECT_TRUE(Rows().empty());
  filter().SetFilterText({});
  EXPECT_EQ(Rows(), Expected(u""));
}

TEST_F(TreeFilter, MatchesIgnoreCaseAndNeverRunAcrossSeparators) {
  const PItem m = Add(tree, nullptr, u"m");
  for (const char16_t* name :
       {u"\u00C4rger", u"\u00E4RGER", u"\U00010400x", u"alpha\nbeta", u"plain"})
    Add(tree, m, name);
  Add(tree, m, std::u16string(u"nul\0end", 7));
  struct Case {
    std::u16string query;
    std::vector<std::u16string> shown;
  };
  const std::vector<Case> cases = {
      {u"\u00E4rger", {u"\u00C4rger", u"\u00E4RGER"}},
      {u"\U00010428X", {u"\U00010400x"}},  // outside the BMP: Deseret
      {u"beta", {u"alpha\nbeta"}},         // either alternative
      {u"alphabeta", {}},
      {u"alpha\nbeta", {}},  // a line break is dropped from the query, not matched
      {std::u16string(u"l\0e", 3), {}},
      {u"l e", {std::u16string(u"nul\0end", 7)}},  // a NUL of a name reads as a space
      {std::u16string(32767, u'a'), {}},
  };
  for (const Case& c : cases) {
    filter().SetFilterText(QString::fromStdU16String(c.query));
    const Shown rows = Rows();
    EXPECT_EQ(rows.empty() ? std::vector<std::u16string>() : rows[0].second, c.shown)
        << QString::fromStdU16String(c.query).left(40).toStdString();
  }
}

TEST_F(TreeFilter, DeeperNodesFollowTheirParent) {
  QAbstractItemModelTester tester(&filter(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  const PItem m = Add(tree, nullptr, u"m");
  const PItem keep = Add(tree, m, u"keep");
  const PItem drop = Add(tree, m, u"drop");
  Add(tree, keep, u"unrelated");
  Add(tree, drop, u"keep too");
  filter().SetFilterText(QStringLiteral("keep"));
  const QModelIndex shown = ShownIndex(keep);
  ASSERT_TRUE(shown.isValid());
  EXPECT_EQ(filter().rowCount(shown), 1);  // not filtered below the first level
  EXPECT_FALSE(ShownIndex(drop).isValid());
  EXPECT_FALSE(ShownIndex(tree.Tree().GetFirstChild(drop)).isValid());
  Add(tree, keep, u"later");  // arrives under a shown parent
  EXPECT_EQ(filter().rowCount(shown), 2);
}

// The filter knows roles, not the model: a plain item model whose rows bring
// their children, arrive in the middle as well as at the end and go again.
TEST(TreeFilterOverRoles, FiltersAPlainItemModel) {
  QStandardItemModel model;
  auto item = [](const char16_t* name, const char16_t* readable = nullptr) {
    auto* it = new QStandardItem(QString::fromUtf16(name));
    it->setData(QString::fromUtf16(name), FilterTextRole);
    if (readable != nullptr) it->setData(QString::fromUtf16(readable), ReadableNameRole);
    return it;
  };
  auto module = [](QStandardItem* top, const QList<QStandardItem*>& children) {
    for (QStandardItem* child : children) top->appendRow(child);
    return top;
  };
  TTreeFilterModel filter(model);
  QAbstractItemModelTester tester(&filter, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.appendRow(
      module(item(u"a.dll"), {item(u"?f@@YAXXZ", u"void __cdecl f(void)"), item(u"Helper")}));
  model.appendRow(module(item(u"b.dll"), {item(u"h")}));
  EXPECT_EQ(filter.Children(), 3u);

  struct Case {
    const char16_t* query;
    Shown shown;
  };
  const std::vector<Case> cases = {
      {u"", {{u"a.dll", {u"?f@@YAXXZ", u"Helper"}}, {u"b.dll", {u"h"}}}},
      {u"CDECL", {{u"a.dll", {u"?f@@YAXXZ"}}}},  // the readable name
      {u"yax", {{u"a.dll", {u"?f@@YAXXZ"}}}},    // the filter text
      {u"xzvoid", {}},                           // never across the two
      {u"h", {{u"a.dll", {u"Helper"}}, {u"b.dll", {u"h"}}}},
      {u"zz", {}},
  };
  for (const Case& c : cases) {
    filter.SetFilterText(QString::fromUtf16(c.query));
    EXPECT_EQ(ShownRows(filter), c.shown) << QString::fromUtf16(c.query).toStdString();
  }

  filter.SetFilterText(QStringLiteral("new"));
  model.insertRow(1, module(item(u"new.dll"), {item(u"old"), item(u"newer")}));
  model.item(0)->insertRow(0, item(u"renew"));  // brings a.dll back
  model.item(2)->appendRow(item(u"knew"));
  EXPECT_EQ(ShownRows(filter),
            (Shown{{u"a.dll", {u"renew"}}, {u"new.dll", {u"newer"}}, {u"b.dll", {u"knew"}}}));
  model.item(0)->child(1)->setData(QStringLiteral("news"), ReadableNameRole);
  EXPECT_EQ(ShownRows(filter)[0].second, (std::vector<std::u16string>{u"renew", u"?f@@YAXXZ"}));
  model.removeRow(1);
  EXPECT_EQ(ShownRows(filter),
            (Shown{{u"a.dll", {u"renew", u"?f@@YAXXZ"}}, {u"b.dll", {u"knew"}}}));
  EXPECT_EQ(filter.Matches(), 3u);
  EXPECT_EQ(filter.Children(), 5u);
}

}  // namespace
}  // namespace vv
