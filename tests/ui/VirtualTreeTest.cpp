// The virtual tree over a record of its own (not the module record): the
// model checked by Qt's model tester while it fills, and the view finding
// its nodes behind a sorting, filtering proxy.

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSortFilterProxyModel>
#include <QTest>
#include <string>
#include <tuple>
#include <vector>

#include "platform/views/VirtualTree.h"
#include "tests/support/ItemTree.h"

namespace vv {
namespace {

using namespace vv::test;

using Insertion = std::tuple<TNodeHandle, int, int>;  // parent, first row, last row

class VirtualTree : public testing::Test {
 protected:
  VirtualTree() {
    ShowNames(tree);
    tree.OnChange = [this](PItem node) { changes.push_back(node); };
    QObject::connect(&tree.Model(), &QAbstractItemModel::rowsInserted,
                     [this](const QModelIndex& parent, int first, int last) {
                       insertions.emplace_back(TVirtualTreeModel::NodeAt(parent), first, last);
                     });
  }

  // Sorted backwards and filtered on the filter text, so its rows are none
  // of the model's.
  void UseProxy(const QString& pattern) {
    proxy.setFilterRole(TVirtualTreeModel::FilterTextRole);
    proxy.setRecursiveFilteringEnabled(true);
    proxy.setFilterRegularExpression(pattern);
    proxy.sort(0, Qt::DescendingOrder);
    proxy.setSourceModel(&tree.Model());
  }

  // Declared before the tree, which may still raise events as it goes.
  std::vector<PItem> changes;
  std::vector<Insertion> insertions;
  QSortFilterProxyModel proxy;
  TItemTree tree{nullptr};
};

TEST_F(VirtualTree, ModelAndAFilterProxyStayConsistentWhileModulesFill) {
  UseProxy(QStringLiteral("7"));
  QAbstractItemModelTester modelTester(&tree.Model(),
                                       QAbstractItemModelTester::FailureReportingMode::Fatal);
  QAbstractItemModelTester proxyTester(&proxy,
                                       QAbstractItemModelTester::FailureReportingMode::Fatal);

  const PItem m0 = AddModule(tree, u"m0", 1000);
  const PItem m1 = AddModule(tree, u"m1", 1000);
  PItem m2 = nullptr;
  {
    // Children for three parents in turn, one of them new, and an update
    // inside the update: still one insertion per parent, parents first.
    TNodeTreeUpdate update(tree.Tree());
    m2 = Add(tree, nullptr, u"m2");
    const PItem parents[] = {m0, m1, m2};
    for (int i = 0; i < 300; ++i) Add(tree, parents[i % 3], Numbered(u"late.", i));
    TNodeTreeUpdate nested(tree.Tree());
    Add(tree, m0, u"last");
  }
  EXPECT_EQ(insertions, (std::vector<Insertion>{{nullptr, 0, 0},
                                                {m0, 0, 999},
                                                {nullptr, 1, 1},
                                                {m1, 0, 999},
                                                {nullptr, 2, 2},
                                                {m0, 1000, 1100},
                                                {m1, 1000, 1099},
                                                {m2, 0, 99}}));
  EXPECT_EQ(tree.Model().rowCount(tree.Model().IndexOf(m0)), 1101);
  EXPECT_EQ(tree.Model().rowCount(tree.Model().IndexOf(m2)), 100);

  // Behind the proxy every row still names its own node through the role.
  int shown = 0;
  for (int m = 0; m < proxy.rowCount(); ++m) {
    const QModelIndex module = proxy.index(m, 0);
    for (int r = 0; r < proxy.rowCount(module); ++r, ++shown) {
      const QModelIndex row = proxy.index(r, 0, module);
      const auto node = static_cast<PItem>(TVirtualTreeModel::NodeAt(row));
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(QString::fromStdU16String(tree.GetNodeData(node)->Name), row.data().toString());
      EXPECT_EQ(TVirtualTreeModel::NodeAt(module), tree.Tree().GetParent(node));
    }
  }
  int expected = 0;
  for (PItem m = tree.Tree().GetFirst(); m != nullptr; m = tree.Tree().GetNextSibling(m))
    for (PItem n = tree.Tree().GetFirstChild(m); n != nullptr; n = tree.Tree().GetNextSibling(n))
      expected += tree.GetNodeData(n)->Name.find(u'7') != std::u16string::npos;
  EXPECT_EQ(shown, expected);
}

TEST_F(VirtualTree, TheViewFindsItsNodesThroughAProxy) {
  const PItem m0 = Add(tree, nullptr, u"m0");
  const PItem alpha = Add(tree, m0, u"Alpha");
  const PItem beta = Add(tree, m0, u"Beta");
  const PItem gamma = Add(tree, m0, u"Gamma");
  const PItem m1 = Add(tree, nullptr, u"m1");
  Add(tree, m1, u"Delta");
  UseProxy(QStringLiteral("^(m|Alpha|Gamma)"));
  tree.setModel(&proxy);
  tree.resize(300, 300);
  tree.show();

  // Shown: m1, m0 > Gamma, Alpha. Beta and Delta are filtered out.
  tree.SetExpanded(m0, true);
  EXPECT_TRUE(tree.Expanded(m0));
  EXPECT_FALSE(tree.Expanded(m1));
  const QModelIndex shownM0 = proxy.index(1, 0);
  ASSERT_EQ(proxy.rowCount(shownM0), 2);

  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {},
                    tree.visualRect(proxy.index(0, 0, shownM0)).center());
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back(), gamma);
  EXPECT_EQ(tree.GetFirstSelected(), gamma);
  EXPECT_EQ(tree.FocusedNode(), gamma);

  tree.SelectNode(alpha);
  EXPECT_EQ(changes.back(), alpha);
  EXPECT_EQ(tree.currentIndex(), proxy.index(1, 0, shownM0));

  QTest::mouseClick(tree.viewport(), Qt::RightButton, {},
                    tree.visualRect(proxy.index(0, 0)).center());
  EXPECT_EQ(changes.back(), m1);
  EXPECT_EQ(tree.FocusedNode(), m1);

  // A node the filter hides has no row to select.
  tree.SelectNode(beta);
  EXPECT_EQ(tree.GetFirstSelected(), nullptr);
  EXPECT_EQ(changes.back(), nullptr);
}

TEST(VirtualTreeHint, PlainTextStaysPlainAndOnlyLongLinesBreak) {
  auto lines = [](const QString& plain) {
    QString html = TBaseVirtualTree::HintToRichText(plain);
    const QString head = QStringLiteral("<qt><p style=\"white-space:pre\">");
    EXPECT_TRUE(html.startsWith(head) && html.endsWith(QStringLiteral("</p></qt>")));
    return html.mid(head.size(), html.size() - head.size() - 9).split(QLatin1Char('\n'));
  };
  EXPECT_EQ(lines(QStringLiteral("<b>x</b> & \u540D\u79F0\nsecond")),
            (QStringList{QStringLiteral("&lt;b&gt;x&lt;/b&gt; &amp; \u540D\u79F0"), "second"}));
  EXPECT_EQ(lines(QString(150, QLatin1Char('x'))),
            (QStringList{QString(100, QLatin1Char('x')), QString(50, QLatin1Char('x'))}));
  // After the last space in the second half of a piece.
  const QStringList words = lines(QStringLiteral("word ").repeated(30));
  ASSERT_EQ(words.size(), 2);
  EXPECT_EQ(words[0], QStringLiteral("word ").repeated(20));
  // Never between the halves of a surrogate pair.
  const QString deseret = QString(99, QLatin1Char('x')) + QString::fromUtf16(u"\U00010400") + "y";
  EXPECT_EQ(lines(deseret)[1], QString::fromUtf16(u"\U00010400y"));
}

TEST(NodeTree, FreesChildrenBeforeParentsAtAnyDepth) {
  // Deeper than a stack frame per level would survive.
  constexpr int kDepth = 300000;
  std::vector<int> freed;
  {
    TNodeTree<int> tree;
    tree.OnFreeNode = [&](TNodeTree<int>::PVirtualNode node) { freed.push_back(node->Data); };
    TNodeTree<int>::PVirtualNode node = nullptr;
    for (int i = 0; i < kDepth; ++i) *tree.GetNodeData(node = tree.AddChild(node)) = i;
    *tree.GetNodeData(tree.AddChild(nullptr)) = kDepth;
  }
  ASSERT_EQ(freed.size(), static_cast<std::size_t>(kDepth) + 1);
  for (int i = 0; i < kDepth; ++i) ASSERT_EQ(freed[static_cast<std::size_t>(i)], kDepth - 1 - i);
  EXPECT_EQ(freed.back(), kDepth);
}

}  // namespace
}  // namespace vv
