// The tree's filter: Qt's model tester over it while modules fill and the
// query changes, what it shows checked against a plain search of the store,
// and the matching rules (case, separators, deeper nodes).

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <string>
#include <utility>
#include <vector>

#include "platform/tree/NodeTree.h"
#include "platform/ui/TreeFilterModel.h"
#include "platform/ui/VirtualTree.h"

namespace vv {
namespace {

struct TItem {
  std::u16string Name;
};
using TItemTree = TVirtualStringTreeOf<TItem>;
using PItem = TItemTree::PVirtualNode;
using Shown = std::vector<std::pair<std::u16string, std::vector<std::u16string>>>;

std::u16string Numbered(const std::u16string& prefix, int i) {
  const std::string digits = std::to_string(i);
  return prefix + std::u16string(digits.begin(), digits.end());
}

class TreeFilter : public testing::Test {
 protected:
  TreeFilter() {
    tree.OnGetText = [this](PItem node) { return tree.GetNodeData(node)->Name; };
  }
  TTreeFilterModel& filter() { return tree.Filter(); }

  // Outside an update the row is announced before it is named: the text
  // is announced as changed, as the window does with its module nodes.
  PItem Add(PItem parent, std::u16string name) {
    const PItem node = tree.AddChild(parent);
    tree.GetNodeData(node)->Name = std::move(name);
    tree.Model().NodeChanged(node);
    return node;
  }
  PItem AddModule(const std::u16string& name, int children) {
    const PItem module = Add(nullptr, name);
    TNodeTreeUpdate update(tree.Tree());
    for (int i = 0; i < children; ++i) Add(module, Numbered(name + u".", i));
    return module;
  }
  std::u16string Text(const QModelIndex& index) {
    return tree.GetNodeData(static_cast<PItem>(TVirtualTreeModel::NodeAt(index)))->Name;
  }
  // What the filter shows, top-level nodes with their children.
  Shown Rows() {
    Shown rows;
    for (int m = 0; m < filter().rowCount(); ++m) {
      const QModelIndex module = filter().index(m, 0);
      rows.push_back({Text(module), {}});
      for (int r = 0; r < filter().rowCount(module); ++r)
        rows.back().second.push_back(Text(filter().index(r, 0, module)));
    }
    return rows;
  }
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
  AddModule(u"m0", 1000);
  const PItem empty = Add(nullptr, u"none");  // no child, hidden while filtering
  AddModule(u"m1", 30);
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
    Add(empty, u"late.0");
    Add(empty, u"early");
  }
  AddModule(u"m2", 5);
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
  const PItem m = Add(nullptr, u"m");
  for (const char16_t* name :
       {u"\u00C4rger", u"\u00E4RGER", u"\U00010400x", u"alpha\nbeta", u"plain"})
    Add(m, name);
  Add(m, std::u16string(u"nul\0end", 7));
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
  const PItem m = Add(nullptr, u"m");
  const PItem keep = Add(m, u"keep");
  const PItem drop = Add(m, u"drop");
  Add(keep, u"unrelated");
  Add(drop, u"keep too");
  filter().SetFilterText(QStringLiteral("keep"));
  const QModelIndex shown = filter().IndexOfNode(keep);
  ASSERT_TRUE(shown.isValid());
  EXPECT_EQ(filter().rowCount(shown), 1);  // not filtered below the first level
  EXPECT_FALSE(filter().IndexOfNode(drop).isValid());
  EXPECT_FALSE(filter().IndexOfNode(tree.Tree().GetFirstChild(drop)).isValid());
  Add(keep, u"later");  // arrives under a shown parent
  EXPECT_EQ(filter().rowCount(shown), 2);
}

}  // namespace
}  // namespace vv
