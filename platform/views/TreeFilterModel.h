#pragma once
// The filter between a tree model and its view: only the children of
// top-level rows whose filter texts hold the query stay, under their
// top-level row; a top-level row without such a child goes. Deeper rows
// follow their parent unfiltered.
//
// It reads the model through roles alone (FilterTextRole and
// ReadableNameRole, each holding alternatives one a line), so the virtual
// tree's model and a plain item model are filtered alike. It keeps an index
// of its own instead of asking the model per keystroke: per top-level row,
// the case-folded texts of its children in one buffer, so a keystroke is one
// search through contiguous text however many rows there are. The index is
// read as rows arrive and when their texts change; a new query is applied as
// a layout change, so expanded rows and the selection that stay visible keep
// their state in the views.

#include <QAbstractProxyModel>
#include <QPersistentModelIndex>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/views/TreeRoles.h"

namespace vv {

class TTreeFilterModel : public QAbstractProxyModel {
 public:
  explicit TTreeFilterModel(QAbstractItemModel& source, QObject* parent = nullptr);

  // Case-insensitive; empty shows everything. Line breaks and NULs are
  // dropped from the query: they separate the alternatives of a filter text.
  void SetFilterText(const QString& text);
  const std::u16string& Query() const { return query_; }
  bool Filtering() const { return !query_.empty(); }

  // Children of top-level rows shown, and in all.
  std::uint64_t Matches() const;
  std::uint64_t Children() const;

  QModelIndex mapToSource(const QModelIndex& proxy) const override;
  QModelIndex mapFromSource(const QModelIndex& source) const override;
  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;

 private:
  // What a proxy index's internal pointer names: the source row its row
  // sits under, which stays put while rows come and go around it.
  struct Parent {
    enum Kind : std::uint8_t { kRoot, kTop, kDeeper };
    Kind kind = kRoot;
    QPersistentModelIndex source;  // a deeper one's
  };
  // A top-level row and what the filter knows of its children.
  struct Group : Parent {
    // Read for every row a view lays out, so kept plain; set again when
    // top-level rows come in before it.
    QModelIndex top;
    std::u16string texts;              // folded texts, each ended by a NUL
    std::vector<std::uint32_t> ends;   // where each child's NUL is
    std::vector<std::uint32_t> shown;  // source rows of the children shown, ascending
    // Source rows of the children that have rows of their own, ascending:
    // the views ask every row whether it has, and almost none has.
    std::vector<std::uint32_t> parents;
  };

  static const Parent& ParentOf(const QModelIndex& proxy) {
    return *static_cast<const Parent*>(proxy.internalPointer());
  }
  // The record the rows under a proxy index name; deeper ones are made as
  // the views first ask for such rows.
  const Parent* ChildrenOf(const QModelIndex& proxyParent) const;
  const Parent* DeeperRecord(const QModelIndex& sourceParent) const;
  bool TopShown(std::uint32_t row) const;
  int TopProxyRow(std::uint32_t row) const;

  void ReadTexts(Group& group, std::uint32_t first, std::uint32_t last);
  // Appends the children in [first, end) that hold the query to `shown`.
  void Match(const Group& group, std::uint32_t first, std::uint32_t end,
             std::vector<std::uint32_t>& shown) const;
  std::unique_ptr<Group> NewGroup(int row);
  void Rebuild();
  void Refilter();

  void SourceRowsAboutToBeInserted(const QModelIndex& parent, int first, int last);
  void SourceRowsInserted(const QModelIndex& parent, int first, int last);
  void TopRowsInserted(std::uint32_t first, std::uint32_t last);
  void ChildRowsInserted(Group& group, std::uint32_t first, std::uint32_t last);
  void SourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                         const QList<int>& roles);

  QAbstractItemModel& source_;
  std::u16string query_;                        // folded
  Parent root_;                                 // the parent of the top-level rows
  std::vector<std::unique_ptr<Group>> groups_;  // by source row of the top-level row
  std::vector<std::uint32_t> shownTop_;         // source rows of the top-level rows shown
  // Rows below the children of top-level rows are rare (the module tree has
  // none): their parents are looked up one by one.
  mutable std::vector<std::unique_ptr<Parent>> deeper_;
  bool forwarding_ = false;  // a deeper insertion passed on as it comes
};

// Simple case folding of UTF-16 text, the same for names and queries.
std::u16string FoldCase(std::u16string_view text);

}  // namespace vv
