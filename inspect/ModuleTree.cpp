/*
 * Keeps nodes under an invisible root and reports additions and frees through the OnNodesAdded and
 * OnFreeNode callbacks. Each node records its parent and its index among its siblings, and sibling
 * stepping relies on that index. Between BeginUpdate and EndUpdate, additions are collected as
 * runs per parent and announced only when the outermost update ends.
 */
#include "inspect/ModuleTree.h"

namespace vv {

TModuleTree::~TModuleTree() {
  for (PVirtualNode module : root_.Children) Free(module);
}

// Frees children before their parent, so OnFreeNode sees a node only after all its descendants;
// the root itself is never passed.
void TModuleTree::Free(PVirtualNode node) {
  for (PVirtualNode child : node->Children) Free(child);
  if (OnFreeNode) OnFreeNode(node);
}

PVirtualNode TModuleTree::AddChild(PVirtualNode Parent) {
  if (Parent == nullptr) Parent = &root_;
  TVirtualNode& node = nodes_.emplace_back();
  node.Parent = Parent;
  node.Index = static_cast<std::uint32_t>(Parent->Children.size());
  Parent->Children.push_back(&node);

  if (updateCount_ == 0) {
    Announce(Parent, node.Index, 1);
  } else if (pending_.empty() || pending_.back().parent != Parent) {
    pending_.push_back({Parent, node.Index});
  }
  return &node;
}

void TModuleTree::Announce(PVirtualNode parent, std::uint32_t first, std::uint32_t count) {
  if (OnNodesAdded && count != 0) OnNodesAdded(parent == &root_ ? nullptr : parent, first, count);
}

void TModuleTree::BeginUpdate() { ++updateCount_; }

void TModuleTree::EndUpdate() {
  if (updateCount_ == 0 || --updateCount_ != 0) return;
  std::vector<Pending> pending;
  pending.swap(pending_);
  // Adds under A, A, B, A give runs (A,0), (B,0), (A,2), announced as A from 0 count 2, B from 0
  // count 1, A from 2 count 1.
  for (std::size_t i = 0; i < pending.size(); ++i) {
    // A run ends where the next run of the same parent starts, or at the end.
    std::uint32_t end = static_cast<std::uint32_t>(pending[i].parent->Children.size());
    for (std::size_t j = i + 1; j < pending.size(); ++j) {
      if (pending[j].parent == pending[i].parent) {
        end = pending[j].first;
        break;
      }
    }
    Announce(pending[i].parent, pending[i].first, end - pending[i].first);
  }
}

TModuleNode* TModuleTree::GetNodeData(PVirtualNode Node) const {
  if (Node == nullptr || Node == &root_) return nullptr;
  return &Node->Data;
}

PVirtualNode TModuleTree::GetFirst() const {
  return GetFirstChild(const_cast<PVirtualNode>(&root_));
}

PVirtualNode TModuleTree::GetFirstChild(PVirtualNode Node) const {
  if (Node == nullptr || Node->Children.empty()) return nullptr;
  return Node->Children.front();
}

PVirtualNode TModuleTree::GetNextSibling(PVirtualNode Node) const {
  if (Node == nullptr || Node->Parent == nullptr) return nullptr;
  const auto& siblings = Node->Parent->Children;
  return Node->Index + 1 < siblings.size() ? siblings[Node->Index + 1] : nullptr;
}

PVirtualNode TModuleTree::GetParent(PVirtualNode Node) const {
  if (Node == nullptr || Node->Parent == &root_) return nullptr;
  return Node->Parent;
}

std::uint32_t TModuleTree::ChildCount(PVirtualNode Node) const {
  return Node == nullptr ? 0 : static_cast<std::uint32_t>(Node->Children.size());
}

}  // namespace vv
