#pragma once
// A tree of nodes that each carry one record of the caller's type: an
// invisible root, its children and theirs. It knows nothing of what the
// records mean nor of any window, so the inspection fills it and the tree
// control shows it without either knowing the other.

#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

namespace vv {

template <class TRecord>
class TNodeTree {
 public:
  struct TVirtualNode {
    TRecord Data{};
    TVirtualNode* Parent = nullptr;  // the invisible root for top-level nodes
    std::uint32_t Index = 0;         // position among its siblings
    std::uint32_t Announced = 0;     // children told to OnNodesAdded so far
    std::vector<TVirtualNode*> Children;
  };
  using PVirtualNode = TVirtualNode*;

  TNodeTree() = default;
  TNodeTree(const TNodeTree&) = delete;
  TNodeTree& operator=(const TNodeTree&) = delete;
  ~TNodeTree() { FreeAll(); }

  PVirtualNode RootNode() { return &root_; }

  // Appends a new last child of Parent (a new top-level node when Parent is
  // null) with a zero-filled record.
  PVirtualNode AddChild(PVirtualNode Parent) {
    if (Parent == nullptr) Parent = &root_;
    TVirtualNode& node = nodes_.emplace_back();
    node.Parent = Parent;
    node.Index = static_cast<std::uint32_t>(Parent->Children.size());
    Parent->Children.push_back(&node);
    if (updateCount_ == 0) {
      Announce(Parent);
    } else if (Parent->Announced == node.Index) {
      // Its first child since the parent was last announced. A parent
      // always enters the list before its children can, so EndUpdate
      // announces every node before the children under it.
      pending_.push_back(Parent);
    }
    return &node;
  }

  // The node's record; null for an absent node and for the invisible root.
  TRecord* GetNodeData(PVirtualNode Node) const {
    return Node == nullptr || Node == &root_ ? nullptr : &Node->Data;
  }

  PVirtualNode GetFirst() const { return First(root_); }  // first top-level node
  PVirtualNode GetFirstChild(PVirtualNode Node) const {
    return Node == nullptr ? nullptr : First(*Node);
  }
  PVirtualNode GetNextSibling(PVirtualNode Node) const {
    if (Node == nullptr || Node->Parent == nullptr) return nullptr;
    const auto& siblings = Node->Parent->Children;
    return Node->Index + 1 < siblings.size() ? siblings[Node->Index + 1] : nullptr;
  }
  // Null for top-level nodes (their parent is the invisible root) and for
  // absent nodes.
  PVirtualNode GetParent(PVirtualNode Node) const {
    return Node == nullptr || Node->Parent == &root_ ? nullptr : Node->Parent;
  }
  std::uint32_t ChildCount(PVirtualNode Node) const {
    return Node == nullptr ? 0 : static_cast<std::uint32_t>(Node->Children.size());
  }
  std::uint32_t ModuleCount() const { return static_cast<std::uint32_t>(root_.Children.size()); }

  // Between BeginUpdate and EndUpdate the nodes added to one parent are
  // announced together by EndUpdate, once per parent, so a view inserts a
  // whole module's exports in one step. Updates nest; the outermost
  // EndUpdate announces.
  void BeginUpdate() { ++updateCount_; }
  void EndUpdate() {
    if (updateCount_ == 0 || --updateCount_ != 0) return;
    std::vector<PVirtualNode> pending;
    pending.swap(pending_);
    for (PVirtualNode parent : pending) Announce(parent);
  }

  // Raised after nodes were appended: Parent (null for top-level nodes),
  // index of the first new child, number of new children.
  std::function<void(PVirtualNode Parent, std::uint32_t First, std::uint32_t Count)> OnNodesAdded;
  // Raised for every node when the tree is destroyed, children first.
  std::function<void(PVirtualNode Node)> OnFreeNode;

 private:
  static PVirtualNode First(const TVirtualNode& node) {
    return node.Children.empty() ? nullptr : node.Children.front();
  }
  // Tells of the parent's children added since it was last announced.
  void Announce(PVirtualNode parent) {
    const std::uint32_t first = parent->Announced;
    const auto count = static_cast<std::uint32_t>(parent->Children.size()) - first;
    parent->Announced = first + count;
    if (OnNodesAdded && count != 0) OnNodesAdded(parent == &root_ ? nullptr : parent, first, count);
  }
  // Children before their parent, siblings in order; a loop rather than
  // recursion, so no depth of tree can exhaust the stack.
  void FreeAll() {
    std::vector<std::pair<PVirtualNode, std::size_t>> stack;
    for (PVirtualNode top : root_.Children) {
      stack.push_back({top, 0});
      while (!stack.empty()) {
        auto& [node, next] = stack.back();
        if (next < node->Children.size()) {
          PVirtualNode child = node->Children[next++];
          stack.push_back({child, 0});
          continue;
        }
        if (OnFreeNode) OnFreeNode(node);
        stack.pop_back();
      }
    }
  }

  TVirtualNode root_;
  std::deque<TVirtualNode> nodes_;  // stable addresses
  int updateCount_ = 0;
  std::vector<PVirtualNode> pending_;  // parents with children not yet announced
};

// Keeps a tree in update state for the life of a scope, also when an
// exception leaves it.
template <class TRecord>
class TNodeTreeUpdate {
 public:
  explicit TNodeTreeUpdate(TNodeTree<TRecord>& tree) : tree_(tree) { tree_.BeginUpdate(); }
  ~TNodeTreeUpdate() { tree_.EndUpdate(); }
  TNodeTreeUpdate(const TNodeTreeUpdate&) = delete;
  TNodeTreeUpdate& operator=(const TNodeTreeUpdate&) = delete;

 private:
  TNodeTree<TRecord>& tree_;
};

}  // namespace vv
