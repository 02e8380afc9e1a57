#pragma once
// The virtual tree: a QTreeView over the module tree's nodes. It keeps no
// text of its own; it asks for each node's text and picture through events,
// and raises events when the selection changes and when nodes are freed.

#include <QAbstractItemModel>
#include <QTreeView>
#include <functional>
#include <string>
#include <unordered_map>

#include "inspect/ModuleTree.h"
#include "platform/ui/ImageList.h"

class QMenu;

namespace vv {

class TVirtualTreeModel : public QAbstractItemModel {
 public:
  explicit TVirtualTreeModel(TModuleTree& tree, QObject* parent = nullptr);

  std::function<std::u16string(PVirtualNode Node)> OnGetText;
  std::function<int(PVirtualNode Node)> OnGetImageIndex;
  const TImageList* Images = nullptr;

  PVirtualNode NodeOf(const QModelIndex& index) const;
  QModelIndex IndexOf(PVirtualNode node) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  // Rows the view has been told of, per parent: the tree announces additions
  // after making them, so the model counts for itself.
  std::uint32_t Known(PVirtualNode parent) const;
  void NodesAdded(PVirtualNode parent, std::uint32_t first, std::uint32_t count);

  TModuleTree& tree_;
  std::unordered_map<PVirtualNode, std::uint32_t> known_;
};

class TVirtualStringTree : public QTreeView {
 public:
  explicit TVirtualStringTree(QWidget* parent);
  ~TVirtualStringTree() override;

  TModuleTree& Tree() { return tree_; }
  TVirtualTreeModel& Model() { return *model_; }

  // The size of the record each node carries; set before the first node.
  std::size_t NodeDataSize = 0;

  PVirtualNode AddChild(PVirtualNode Parent) { return tree_.AddChild(Parent); }
  TModuleNode* GetNodeData(PVirtualNode Node) const { return tree_.GetNodeData(Node); }
  PVirtualNode FocusedNode() const;
  PVirtualNode GetFirstSelected() const;  // null when nothing is selected
  void SelectNode(PVirtualNode Node);
  void SetExpanded(PVirtualNode Node, bool Expanded);
  bool Expanded(PVirtualNode Node) const;

  // Raised when the selection changes, with the selected node (null when
  // the selection was cleared).
  std::function<void(PVirtualNode Node)> OnChange;
  std::function<void(PVirtualNode Node)> OnFreeNode;
  QMenu* PopupMenu = nullptr;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  TModuleTree tree_;
  TVirtualTreeModel* model_;
};

}  // namespace vv
