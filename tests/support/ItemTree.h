#pragma once
// A virtual tree over a record of the tests' own (not the module record),
// filled the way the export walk fills the module tree.

#include <string>
#include <utility>

#include "platform/tree/NodeTree.h"
#include "platform/views/VirtualTree.h"

namespace vv::test {

struct TItem {
  std::u16string Name;
};
using TItemTree = TVirtualStringTreeOf<TItem>;
using PItem = TItemTree::PVirtualNode;

inline std::u16string Numbered(const std::u16string& prefix, int i) {
  const std::string digits = std::to_string(i);
  return prefix + std::u16string(digits.begin(), digits.end());
}

// Shows each item's name.
inline void ShowNames(TItemTree& tree) {
  tree.OnGetText = [&tree](PItem node) { return tree.GetNodeData(node)->Name; };
}

// Outside an update the row is announced before it is named: the text is
// announced as changed, as the window does with its module nodes.
inline PItem Add(TItemTree& tree, PItem parent, std::u16string name) {
  const PItem node = tree.AddChild(parent);
  tree.GetNodeData(node)->Name = std::move(name);
  tree.Model().NodeChanged(node);
  return node;
}

// A module as the export walk fills one: the node is added on its own and
// named, then its children come in one update.
inline PItem AddModule(TItemTree& tree, const std::u16string& name, int children) {
  const PItem module = Add(tree, nullptr, name);
  TNodeTreeUpdate update(tree.Tree());
  for (int i = 0; i < children; ++i) Add(tree, module, Numbered(name + u".", i));
  return module;
}

}  // namespace vv::test
