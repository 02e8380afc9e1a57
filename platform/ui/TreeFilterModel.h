#pragma once
// The filter between the virtual tree's model and its view: only the
// children of top-level nodes whose filter text holds the query stay, under
// their top-level node; a top-level node without such a child goes. Deeper
// nodes follow their parent unfiltered.
//
// It keeps an index of its own instead of asking the model row by row: per
// top-level node, the case-folded filter texts of its children in one
// buffer, so a keystroke is one search through contiguous text however many
// rows there are. The index follows the model's insertions and text
// changes; a new query is applied as a layout change, so expanded nodes and
// the selection that stay visible keep their state in the views.

#include <QAbstractProxyModel>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/VirtualTree.h"

namespace vv {

class TTreeFilterModel : public QAbstractProxyModel {
 public:
  explicit TTreeFilterModel(TVirtualTreeModel& source, QObject* parent = nullptr);

  // Case-insensitive; empty shows everything. Line breaks and NULs are
  // dropped from the query: they separate the alternatives of a filter text.
  void SetFilterText(const QString& text);
  const std::u16string& Query() const { return query_; }
  bool Filtering() const { return !query_.empty(); }

  // Children of top-level nodes shown, and in all.
  std::uint64_t Matches() const;
  std::uint64_t Children() const;

  // The index of a node in this model; invalid when it is filtered out.
  QModelIndex IndexOfNode(TNodeHandle node, int column = 0) const;

  QModelIndex mapToSource(const QModelIndex& proxy) const override;
  QModelIndex mapFromSource(const QModelIndex& source) const override;
  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;

 private:
  // A top-level node and what the filter knows of its children.
  struct Group {
    TNodeHandle node = nullptr;
    std::u16string texts;              // folded texts, each ended by a NUL
    std::vector<std::uint32_t> ends;   // where each child's NUL is
    std::vector<std::uint32_t> shown;  // source rows of the children shown, ascending
  };

  static TNodeHandle NodeOf(const QModelIndex& index) { return index.internalPointer(); }
  bool IsTopLevel(TNodeHandle node) const { return source_.ParentOf(node) == nullptr; }
  Group& GroupOf(TNodeHandle top) { return groups_[source_.RowOf(top)]; }
  const Group& GroupOf(TNodeHandle top) const { return groups_[source_.RowOf(top)]; }
  bool IsShown(TNodeHandle node) const;
  int ProxyRow(TNodeHandle node) const;  // of a shown node

  void AppendTexts(Group& group, std::uint32_t first, std::uint32_t last);
  // Appends the children from row `first` on that hold the query to `shown`.
  void Match(const Group& group, std::uint32_t first, std::vector<std::uint32_t>& shown) const;
  void Rebuild();
  void Refilter();

  void SourceRowsAboutToBeInserted(const QModelIndex& parent, int first, int last);
  void SourceRowsInserted(const QModelIndex& parent, int first, int last);
  void SourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                         const QList<int>& roles);

  TVirtualTreeModel& source_;
  std::u16string query_;                 // folded
  std::vector<Group> groups_;            // by source row of the top-level node
  std::vector<std::uint32_t> shownTop_;  // source rows of the top-level nodes shown
  bool forwarding_ = false;              // a deeper insertion passed on as it comes
};

// Simple case folding of UTF-16 text, the same for names and queries.
std::u16string FoldCase(std::u16string_view text);

}  // namespace vv
