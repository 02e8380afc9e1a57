#pragma once
// The virtual tree: a QTreeView over a tree of nodes whose records it never
// sees. It keeps no text of its own; it asks for each node's text and
// picture through events, and raises events when the selection changes and
// when nodes are freed.
//
// The Qt side (model and view) works on opaque node handles and is built
// once; TVirtualStringTreeOf puts the record type back on top with a few
// casts. The model reaches the nodes only through TVirtualTreeSource, and
// the view finds a row's node through the model's node role, never through
// an index's internal pointer, so a sort or filter proxy may stand between
// them.

#include <QAbstractItemModel>
#include <QTreeView>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/tree/NodeTree.h"
#include "platform/views/ImageList.h"
#include "platform/views/TreeRoles.h"

class QMenu;

namespace vv {

class TTreeFilterModel;

// A node as the control sees it; null stands for the invisible root.
using TNodeHandle = void*;

// What the model asks of the node store and of the events behind it.
class TVirtualTreeSource {
 public:
  // The row-th child of parent (null parent: the top-level nodes); null
  // when there is no such child.
  virtual TNodeHandle Child(TNodeHandle parent, std::uint32_t row) const = 0;
  virtual TNodeHandle Parent(TNodeHandle node) const = 0;  // null for top-level nodes
  virtual std::uint32_t Row(TNodeHandle node) const = 0;   // position among its siblings
  virtual std::u16string Text(TNodeHandle node) const = 0;
  // What a filter matches: alternatives separated by line breaks.
  virtual std::u16string FilterText(TNodeHandle node) const { return Text(node); }
  virtual int ImageIndex(TNodeHandle node) const = 0;  // -1: no picture
  // Drawn greyed: a node that stands for something that is not there.
  virtual bool Greyed(TNodeHandle) const { return false; }

 protected:
  ~TVirtualTreeSource() = default;
};

class TVirtualTreeModel : public QAbstractItemModel {
 public:
  // The node's handle as a quintptr, and the texts a filter matches (the
  // readable name, where there is one, is among them).
  static constexpr int NodeRole = TTreeRole::NodeRole;
  static constexpr int FilterTextRole = TTreeRole::FilterTextRole;

  explicit TVirtualTreeModel(const TVirtualTreeSource& source, QObject* parent = nullptr);

  const TImageList* Images = nullptr;

  // The store appended count children under parent starting at first.
  void NodesAdded(TNodeHandle parent, std::uint32_t first, std::uint32_t count);

  // A node's record changed after its row was announced.
  void NodeChanged(TNodeHandle node);
  // Every node's shown text changed (a display switch): one signal per
  // parent, for the display role only.
  void TextsChanged();

  // The node's index in this model (invalid for null).
  QModelIndex IndexOf(TNodeHandle node) const;
  // The rows the views have been told of, in handles.
  TNodeHandle ChildOf(TNodeHandle parent, std::uint32_t row) const;
  std::uint32_t ChildCount(TNodeHandle parent) const { return Known(parent); }
  // The node behind an index of this model or of any proxy over it.
  static TNodeHandle NodeAt(const QModelIndex& index);

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  // Rows the views have been told of, per parent: the store announces
  // additions after making them, so the model counts for itself.
  std::uint32_t Known(TNodeHandle parent) const;
  TNodeHandle NodeOf(const QModelIndex& index) const;  // this model's own indices only

  const TVirtualTreeSource& source_;
  std::unordered_map<TNodeHandle, std::uint32_t> known_;
  mutable TNodeHandle lastParent_ = nullptr;  // the last look-up in known_
  mutable std::uint32_t lastKnown_ = 0;
  mutable bool lastValid_ = false;
};

// The control without its record type: selection, expansion, the right
// click, the popup menu, the filter and the tool tips, all in handles.
//
// The view always shows the model through a filter (TTreeFilterModel); with
// no filter text it shows every node.
class TBaseVirtualTree : public QTreeView {
 public:
  TVirtualTreeModel& Model() { return *model_; }
  TTreeFilterModel& Filter() { return *filter_; }

  // The size of the record each node carries; set before the first node.
  std::size_t NodeDataSize = 0;
  QMenu* PopupMenu = nullptr;

  // Shows only the children of top-level nodes whose filter text holds
  // `text`, case-insensitively, and expands the top-level nodes that have
  // one. Clearing it brings back the expansion the tree had before the
  // first filter text, and a selection the filter hid.
  void SetFilterText(const QString& text);
  QString FilterText() const;
  // The first node the filter keeps (in the view's model); invalid when
  // nothing is filtered or nothing matches.
  QModelIndex FirstMatch() const;

  // A new model (a proxy over Model(), say) brings a new selection model;
  // the change event follows whichever one the view uses.
  void setSelectionModel(QItemSelectionModel* selectionModel) override;

  // What the tree says while it holds no node at all: what to do first.
  void SetEmptyText(const QString& text);
  QString EmptyText() const { return emptyText_; }

  // Plain text as a tool tip shows it: no markup is read from it, and long
  // runs without spaces may wrap.
  static QString HintToRichText(const QString& plain);

 protected:
  explicit TBaseVirtualTree(QWidget* parent);

  void Attach(const TVirtualTreeSource& source);
  // Lets go of the model while the events still work; before the store goes.
  void Detach();

  TNodeHandle FocusedHandle() const;
  TNodeHandle FirstSelectedHandle() const;
  void SelectHandle(TNodeHandle node);
  void SetExpandedHandle(TNodeHandle node, bool expanded);
  bool ExpandedHandle(TNodeHandle node) const;
  void ScrollIntoViewHandle(TNodeHandle node);
  // The node's index in the model the view shows, mapped through proxies;
  // invalid when a proxy leaves it out.
  QModelIndex ViewIndexOf(TNodeHandle node) const;
  // Whether the view cuts the node's text off.
  bool TextCutOff(const QModelIndex& index) const;
  void HandlesAdded(TNodeHandle parent, std::uint32_t first, std::uint32_t count);
  virtual void DoChange(TNodeHandle) {}
  virtual std::u16string DoGetHint(TNodeHandle, bool /*TextCut*/) { return {}; }

  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void SelectQuietly(const QModelIndex& index);

  TVirtualTreeModel* model_ = nullptr;
  TTreeFilterModel* filter_ = nullptr;
  QMetaObject::Connection selectionChanged_;
  // Changes of the selection the filter makes raise no change event.
  bool quiet_ = false;
  // The node the user selected last (null: the selection was cleared), to
  // select again when the filter shows it again.
  TNodeHandle lastSelected_ = nullptr;
  std::vector<TNodeHandle> expandedBefore_;  // top-level nodes expanded before filtering
  QString emptyText_;
};

// The control over a tree whose nodes carry TRecord.
template <class TRecord>
class TVirtualStringTreeOf : public TBaseVirtualTree {
 public:
  using TTree = TNodeTree<TRecord>;
  using PVirtualNode = typename TTree::PVirtualNode;

  explicit TVirtualStringTreeOf(QWidget* parent) : TBaseVirtualTree(parent) {
    Attach(source_);
    tree_.OnNodesAdded = [this](PVirtualNode p, std::uint32_t first, std::uint32_t count) {
      HandlesAdded(p, first, count);
    };
    tree_.OnFreeNode = [this](PVirtualNode node) {
      if (OnFreeNode) OnFreeNode(node);
    };
  }
  // The nodes are freed (and OnFreeNode raised) while the events still work.
  ~TVirtualStringTreeOf() override { Detach(); }

  TTree& Tree() { return tree_; }

  PVirtualNode AddChild(PVirtualNode Parent) { return tree_.AddChild(Parent); }
  TRecord* GetNodeData(PVirtualNode Node) const { return tree_.GetNodeData(Node); }
  PVirtualNode FocusedNode() const { return NodeOf(FocusedHandle()); }
  PVirtualNode GetFirstSelected() const { return NodeOf(FirstSelectedHandle()); }  // null: none
  void SelectNode(PVirtualNode Node) { SelectHandle(Node); }
  void SetExpanded(PVirtualNode Node, bool Expanded) { SetExpandedHandle(Node, Expanded); }
  bool Expanded(PVirtualNode Node) const { return ExpandedHandle(Node); }
  void ScrollIntoView(PVirtualNode Node) { ScrollIntoViewHandle(Node); }
  // The node's row in the view; invalid while the filter hides it.
  QModelIndex ViewIndex(PVirtualNode Node) const { return ViewIndexOf(Node); }

  // Raised when the selection changes, with the selected node (null when
  // the selection was cleared).
  std::function<void(PVirtualNode Node)> OnChange;
  std::function<void(PVirtualNode Node)> OnFreeNode;
  std::function<std::u16string(PVirtualNode Node)> OnGetText;
  // What the filter matches; OnGetText's text when not assigned.
  std::function<std::u16string(PVirtualNode Node)> OnGetFilterText;
  std::function<int(PVirtualNode Node)> OnGetImageIndex;
  std::function<bool(PVirtualNode Node)> OnGetGreyed;
  // The tool tip of a node, as plain text (empty: none); TextCut tells
  // whether the view cuts the node's text off.
  std::function<std::u16string(PVirtualNode Node, bool TextCut)> OnGetHint;

 protected:
  void DoChange(TNodeHandle node) override {
    if (OnChange) OnChange(NodeOf(node));
  }
  std::u16string DoGetHint(TNodeHandle node, bool TextCut) override {
    return OnGetHint ? OnGetHint(NodeOf(node), TextCut) : std::u16string();
  }

 private:
  static PVirtualNode NodeOf(TNodeHandle handle) { return static_cast<PVirtualNode>(handle); }

  class Source final : public TVirtualTreeSource {
   public:
    explicit Source(TVirtualStringTreeOf& owner) : owner_(owner) {}
    TNodeHandle Child(TNodeHandle parent, std::uint32_t row) const override {
      const PVirtualNode p = parent == nullptr ? owner_.tree_.RootNode() : NodeOf(parent);
      return row < p->Children.size() ? p->Children[row] : nullptr;
    }
    TNodeHandle Parent(TNodeHandle node) const override {
      return owner_.tree_.GetParent(NodeOf(node));
    }
    std::uint32_t Row(TNodeHandle node) const override { return NodeOf(node)->Index; }
    std::u16string Text(TNodeHandle node) const override {
      return owner_.OnGetText ? owner_.OnGetText(NodeOf(node)) : std::u16string();
    }
    std::u16string FilterText(TNodeHandle node) const override {
      return owner_.OnGetFilterText ? owner_.OnGetFilterText(NodeOf(node)) : Text(node);
    }
    int ImageIndex(TNodeHandle node) const override {
      return owner_.OnGetImageIndex ? owner_.OnGetImageIndex(NodeOf(node)) : -1;
    }
    bool Greyed(TNodeHandle node) const override {
      return owner_.OnGetGreyed && owner_.OnGetGreyed(NodeOf(node));
    }

   private:
    TVirtualStringTreeOf& owner_;
  };

  // Declared after the events: the tree is destroyed first and raises
  // OnFreeNode for every node while the events are still there.
  TTree tree_;
  Source source_{*this};
};

}  // namespace vv
