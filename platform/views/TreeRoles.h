#pragma once
// The roles a tree model answers beyond Qt's own. The filter and the tree's
// view read a model through them, never through its internals, so any model
// that answers them can be filtered and shown.

#include <Qt>

namespace vv {

enum TTreeRole : int {
  NodeRole = Qt::UserRole + 1,  // the virtual tree's node handle, as a quintptr
  FilterTextRole,               // the texts a filter matches, one a line
  ReadableNameRole,             // a readable form of the name (a demangled C++ name), matched too
};

}  // namespace vv
