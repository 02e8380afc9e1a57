/*
 * Adapts the module tree to Qt's item model and wraps it in a tree view. The model answers row
 * counts from its own tally of announced rows and builds indexes that carry the node pointer. It
 * asks for text and icons through the OnGetText and OnGetImageIndex callbacks. Additions reach it
 * from the tree's OnNodesAdded hook, and NodesAdded wraps the count update in beginInsertRows and
 * endInsertRows. The view turns Qt selection, mouse and menu events into the node-based callbacks
 * its owner sets.
 */
#include "platform/ui/VirtualTree.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>

#include "platform/ui/QtText.h"

namespace vv {

TVirtualTreeModel::TVirtualTreeModel(TModuleTree& tree, QObject* parent)
    : QAbstractItemModel(parent), tree_(tree) {
  // The tree reports each batch of added children through this hook, and the model passes it to
  // the view as a single Qt insertion.
  tree_.OnNodesAdded = [this](PVirtualNode p, std::uint32_t first, std::uint32_t count) {
    NodesAdded(p, first, count);
  };
}

// A parent that was never announced counts as having no rows, so a fresh node shows no children
// until NodesAdded runs for it.
std::uint32_t TVirtualTreeModel::Known(PVirtualNode parent) const {
  auto it = known_.find(parent);
  return it == known_.end() ? 0 : it->second;
}

void TVirtualTreeModel::NodesAdded(PVirtualNode parent, std::uint32_t first, std::uint32_t count) {
  // One insertion for a whole module's exports.
  beginInsertRows(parent == nullptr ? QModelIndex() : IndexOf(parent), static_cast<int>(first),
                  static_cast<int>(first + count - 1));
  // The count is written between beginInsertRows and endInsertRows, so the view sees the new total
  // when it asks rowCount after the insertion ends. For example, first 3 and count 5 announce rows
  // 3 to 7 and record 8.
  known_[parent] = first + count;
  endInsertRows();
}

PVirtualNode TVirtualTreeModel::NodeOf(const QModelIndex& index) const {
  return index.isValid() ? static_cast<PVirtualNode>(index.internalPointer()) : nullptr;
}

QModelIndex TVirtualTreeModel::IndexOf(PVirtualNode node) const {
  // The root and null both map to the invalid index, which Qt uses for the top level. Any other
  // node takes its row from its own Index field.
  if (node == nullptr || node == tree_.RootNode()) return {};
  return createIndex(static_cast<int>(node->Index), 0, node);
}

QModelIndex TVirtualTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (!hasIndex(row, column, parent)) return {};
  // hasIndex has already checked row against rowCount, so row is below the known count for this
  // parent.
  PVirtualNode p = parent.isValid() ? NodeOf(parent) : tree_.RootNode();
  return createIndex(row, column, p->Children[static_cast<std::size_t>(row)]);
}

QModelIndex TVirtualTreeModel::parent(const QModelIndex& child) const {
  PVirtualNode node = NodeOf(child);
  return node == nullptr ? QModelIndex() : IndexOf(tree_.GetParent(node));
}

int TVirtualTreeModel::rowCount(const QModelIndex& parent) const {
  // Only column 0 has children, as Qt expects of tree models.
  if (parent.column() > 0) return 0;
  return static_cast<int>(Known(parent.isValid() ? NodeOf(parent) : nullptr));
}

int TVirtualTreeModel::columnCount(const QModelIndex&) const { return 1; }

bool TVirtualTreeModel::hasChildren(const QModelIndex& parent) const {
  return rowCount(parent) > 0;
}

QVariant TVirtualTreeModel::data(const QModelIndex& index, int role) const {
  PVirtualNode node = NodeOf(index);
  if (node == nullptr) return {};
  // Text and icon are asked for each time the view needs them, with nothing cached. A missing
  // callback or image list gives an empty variant.
  if (role == Qt::DisplayRole && OnGetText) return ToQString(OnGetText(node));
  if (role == Qt::DecorationRole && OnGetImageIndex && Images != nullptr)
    return Images->Icon(OnGetImageIndex(node));
  return {};
}

TVirtualStringTree::TVirtualStringTree(QWidget* parent)
    : QTreeView(parent), model_(new TVirtualTreeModel(tree_, this)) {
  setModel(model_);
  setHeaderHidden(true);
  // The view can place rows without measuring each one.
  setUniformRowHeights(true);  // 100,000 rows stay smooth
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Forwarded through a lambda, so OnFreeNode can be set or replaced after construction.
  tree_.OnFreeNode = [this](PVirtualNode node) {
    if (OnFreeNode) OnFreeNode(node);
  };
  // The change event follows the selection, not the focus: tabbing into the
  // tree or coming back to the window moves the current item without
  // selecting anything.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (OnChange) OnChange(GetFirstSelected());
  });
}

TVirtualStringTree::~TVirtualStringTree() {
  // The nodes are freed (and OnFreeNode raised) while the events still work.
  setModel(nullptr);
}

PVirtualNode TVirtualStringTree::FocusedNode() const { return model_->NodeOf(currentIndex()); }

PVirtualNode TVirtualStringTree::GetFirstSelected() const {
  const QModelIndexList selected = selectionModel()->selectedIndexes();
  // The view allows single selection only, so the first index is the selected node.
  return selected.isEmpty() ? nullptr : model_->NodeOf(selected.first());
}

// Null or the root gives an invalid index, which clears the current item.
void TVirtualStringTree::SelectNode(PVirtualNode Node) { setCurrentIndex(model_->IndexOf(Node)); }

void TVirtualStringTree::SetExpanded(PVirtualNode Node, bool Expanded) {
  setExpanded(model_->IndexOf(Node), Expanded);
}

bool TVirtualStringTree::Expanded(PVirtualNode Node) const {
  return isExpanded(model_->IndexOf(Node));
}

void TVirtualStringTree::mousePressEvent(QMouseEvent* event) {
  // A right click selects the node under the mouse before its menu opens.
  if (event->button() == Qt::RightButton) {
    const QModelIndex hit = indexAt(event->position().toPoint());
    if (hit.isValid()) setCurrentIndex(hit);
    // Returning here skips QTreeView's own press handling. A click on empty space leaves the
    // selection as it was.
    return;
  }
  QTreeView::mousePressEvent(event);
}

void TVirtualStringTree::contextMenuEvent(QContextMenuEvent* event) {
  // Without a menu the event is dropped.
  if (PopupMenu != nullptr) PopupMenu->popup(event->globalPos());
}

}  // namespace vv
