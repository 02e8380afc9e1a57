#pragma once
// The module tree: an invisible root, module nodes under it and export
// nodes under those, each carrying one TModuleNode. The window's tree
// control presents it; the enumeration and the report use only the node
// operations of the store.

#include "inspect/PublicUnit.h"
#include "platform/tree/NodeTree.h"

namespace vv {

using TModuleTree = TNodeTree<TModuleNode>;
using TVirtualNode = TModuleTree::TVirtualNode;
using PVirtualNode = TModuleTree::PVirtualNode;
using TreeUpdate = TNodeTreeUpdate<TModuleNode>;

}  // namespace vv
