#pragma once
// The module tree's nodes: an invisible root, module nodes under it and
// export nodes under those, each carrying one TModuleNode. The window's tree
// control presents this model; the enumeration and the report use only the
// node operations below.

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "inspect/PublicUnit.h"

namespace vv {

struct TVirtualNode {
  TModuleNode Data;
  TVirtualNode* Parent = nullptr;  // the invisible root for module nodes
  std::uint32_t Index = 0;         // position among its siblings
  std::vector<TVirtualNode*> Children;
};
using PVirtualNode = TVirtualNode*;

class TModuleTree {
 public:
  TModuleTree() = default;
  TModuleTree(const TModuleTree&) = delete;
  TModuleTree& operator=(const TModuleTree&) = delete;
  ~TModuleTree();

  PVirtualNode RootNode() { return &root_; }

  // Appends a new last child of Parent (a new module node when Parent is
  // null) with a zero-filled record.
  PVirtualNode AddChild(PVirtualNode Parent);

  // The node's record; null for an absent node and for the invisible root.
  TModuleNode* GetNodeData(PVirtualNode Node) const;

  PVirtualNode GetFirst() const;  // first module node
  PVirtualNode GetFirstChild(PVirtualNode Node) const;
  PVirtualNode GetNextSibling(PVirtualNode Node) const;
  // Null for module nodes (their parent is the invisible root) and absent nodes.
  PVirtualNode GetParent(PVirtualNode Node) const;
  std::uint32_t ChildCount(PVirtualNode Node) const;
  std::uint32_t ModuleCount() const { return static_cast<std::uint32_t>(root_.Children.size()); }

  // Between BeginUpdate and EndUpdate the nodes added to one parent are
  // announced together by EndUpdate, so a view inserts a whole module's
  // exports in one step.
  void BeginUpdate();
  void EndUpdate();

  // Raised after nodes were appended: Parent (null for module nodes), index
  // of the first new child, number of new children.
  std::function<void(PVirtualNode Parent, std::uint32_t First, std::uint32_t Count)> OnNodesAdded;
  // Raised for every node when the tree is destroyed, children first.
  std::function<void(PVirtualNode Node)> OnFreeNode;

 private:
  struct Pending {
    PVirtualNode parent;
    std::uint32_t first;
  };
  void Announce(PVirtualNode parent, std::uint32_t first, std::uint32_t count);
  void Free(PVirtualNode node);

  TVirtualNode root_;
  std::deque<TVirtualNode> nodes_;  // stable addresses
  int updateCount_ = 0;
  std::vector<Pending> pending_;
};

// Keeps a tree in update state for the life of a scope, also when an
// exception leaves it.
class TreeUpdate {
 public:
  explicit TreeUpdate(TModuleTree& tree) : tree_(tree) { tree_.BeginUpdate(); }
  ~TreeUpdate() { tree_.EndUpdate(); }
  TreeUpdate(const TreeUpdate&) = delete;
  TreeUpdate& operator=(const TreeUpdate&) = delete;

 private:
  TModuleTree& tree_;
};

}  // namespace vv
