/*
 * A Qt proxy over a TVirtualTreeModel that filters the children of top-level nodes by a
 * case-folded substring; deeper rows pass unfiltered. Each top-level node has a Group holding the
 * folded texts of its children, joined with NUL separators, the offsets of those NULs, and the
 * sorted source rows that match. shownTop_ lists the sorted source rows of top-level nodes shown,
 * and each proxy index carries its source node handle. Source insertions and text changes are
 * applied incrementally, while resets, removals, moves and layout changes rebuild everything.
 */
#include "platform/ui/TreeFilterModel.h"

#include <QChar>
#include <algorithm>
#include <functional>
#include <numeric>

namespace vv {

// One code unit in gives one out, and a valid surrogate pair is folded as one code point. Match
// and AppendTexts both rely on this folding, so query and texts compare alike.
std::u16string FoldCase(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x80) {
      // 'A'..'Z' plus 32 gives 'a'..'z': 'Q' (0x51) becomes 'q' (0x71).
      out += (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
               QChar::isLowSurrogate(text[i + 1])) {
      const char32_t folded = QChar::toCaseFolded(QChar::surrogateToUcs4(c, text[i + 1]));
      out += QChar::highSurrogate(folded);
      out += QChar::lowSurrogate(folded);
      ++i;
    } else {
      out += static_cast<char16_t>(QChar::toCaseFolded(static_cast<char32_t>(c)));
    }
  }
  return out;
}

TTreeFilterModel::TTreeFilterModel(TVirtualTreeModel& source, QObject* parent)
    : QAbstractProxyModel(parent), source_(source) {
  QAbstractProxyModel::setSourceModel(&source);
  connect(&source, &QAbstractItemModel::rowsAboutToBeInserted, this,
          &TTreeFilterModel::SourceRowsAboutToBeInserted);
  connect(&source, &QAbstractItemModel::rowsInserted, this, &TTreeFilterModel::SourceRowsInserted);
  connect(&source, &QAbstractItemModel::dataChanged, this, &TTreeFilterModel::SourceDataChanged);
  // The store never removes or moves nodes; should a model do it anyway,
  // the index starts over.
  auto begin = [this] { beginResetModel(); };
  auto end = [this] {
    Rebuild();
    endResetModel();
  };
  connect(&source, &QAbstractItemModel::modelAboutToBeReset, this, begin);
  connect(&source, &QAbstractItemModel::modelReset, this, end);
  connect(&source, &QAbstractItemModel::rowsAboutToBeRemoved, this, begin);
  connect(&source, &QAbstractItemModel::rowsRemoved, this, end);
  connect(&source, &QAbstractItemModel::rowsAboutToBeMoved, this, begin);
  connect(&source, &QAbstractItemModel::rowsMoved, this, end);
  connect(&source, &QAbstractItemModel::layoutAboutToBeChanged, this, begin);
  connect(&source, &QAbstractItemModel::layoutChanged, this, end);
  Rebuild();
}

void TTreeFilterModel::SetFilterText(const QString& text) {
  std::u16string query = FoldCase(std::u16string_view(
      reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())));
  // The query is folded like the children's texts. A NUL is removed because NUL separates children
  // in the buffers.
  std::erase_if(query, [](char16_t c) { return c == u'\0' || c == u'\n' || c == u'\r'; });
  // An unchanged query emits nothing, so views keep their state.
  if (query == query_) return;
  query_ = std::move(query);
  Refilter();
}

// Counts the shown children of every group.
std::uint64_t TTreeFilterModel::Matches() const {
  std::uint64_t n = 0;
  for (const Group& g : groups_) n += g.shown.size();
  return n;
}

// Counts every child whose text is held.
std::uint64_t TTreeFilterModel::Children() const {
  std::uint64_t n = 0;
  for (const Group& g : groups_) n += g.ends.size();
  return n;
}

// Appends the texts of source rows first..last, each followed by a NUL, and records that NUL's
// offset in ends. Children "ab" and "c" give texts "ab\0c\0" and ends {2, 4}.
void TTreeFilterModel::AppendTexts(Group& group, std::uint32_t first, std::uint32_t last) {
  for (std::uint32_t row = first; row <= last; ++row) {
    std::u16string text = FoldCase(source_.FilterTextOf(source_.ChildOf(group.node, row)));
    // The query never holds a NUL, so no match runs from one child into the
    // next.
    std::replace(text.begin(), text.end(), u'\0', u' ');
    group.texts += text;
    group.ends.push_back(static_cast<std::uint32_t>(group.texts.size()));
    group.texts += u'\0';
  }
}

// Appends to shown, in rising order, the rows from first on whose text holds the query. With an
// empty query every such row is appended.
void TTreeFilterModel::Match(const Group& group, std::uint32_t first,
                             std::vector<std::uint32_t>& shown) const {
  const auto count = static_cast<std::uint32_t>(group.ends.size());
  if (first >= count) return;
  if (query_.empty()) {
    const std::size_t from = shown.size();
    shown.resize(from + (count - first));
    std::iota(shown.begin() + static_cast<std::ptrdiff_t>(from), shown.end(), first);
    return;
  }
  const std::boyer_moore_horspool_searcher search(query_.begin(), query_.end());
  // The search starts one past the NUL ending the previous row: with ends {2, 4} and first 1, it
  // starts at offset 3.
  auto at = group.texts.begin() + (first == 0 ? 0 : group.ends[first - 1] + 1);
  std::uint32_t row = first;
  while (true) {
    at = std::search(at, group.texts.end(), search);
    if (at == group.texts.end()) break;
    const auto offset = static_cast<std::uint32_t>(at - group.texts.begin());
    // The child whose text holds the hit: the first whose NUL lies past it.
    row = static_cast<std::uint32_t>(
        std::upper_bound(group.ends.begin() + row, group.ends.end(), offset) - group.ends.begin());
    shown.push_back(row);
    // The search resumes past this row's NUL, so a row with several hits is listed once.
    at = group.texts.begin() + group.ends[row] + 1;
  }
}

void TTreeFilterModel::Rebuild() {
  groups_.clear();
  shownTop_.clear();
  const std::uint32_t tops = source_.ChildCount(nullptr);
  groups_.resize(tops);
  for (std::uint32_t row = 0; row < tops; ++row) {
    Group& g = groups_[row];
    g.node = source_.ChildOf(nullptr, row);
    const std::uint32_t children = source_.ChildCount(g.node);
    if (children != 0) AppendTexts(g, 0, children - 1);
    Match(g, 0, g.shown);
    // While filtering, a top-level node without a matching child is left out.
    if (!Filtering() || !g.shown.empty()) shownTop_.push_back(row);
  }
}

// Texts are kept and only matching is redone. Each persistent index moves to its node's new proxy
// position, or becomes invalid when the node is now hidden, between the two layout signals.
void TTreeFilterModel::Refilter() {
  emit layoutAboutToBeChanged();
  const QModelIndexList before = persistentIndexList();
  shownTop_.clear();
  for (std::uint32_t row = 0; row < groups_.size(); ++row) {
    Group& g = groups_[row];
    g.shown.clear();
    Match(g, 0, g.shown);
    if (!Filtering() || !g.shown.empty()) shownTop_.push_back(row);
  }
  QModelIndexList after;
  after.reserve(before.size());
  for (const QModelIndex& index : before) after << IndexOfNode(NodeOf(index), index.column());
  changePersistentIndexList(before, after);
  emit layoutChanged();
}

// A node is shown when every step up is: a top-level row must be in shownTop_, and a child of a
// top-level node in its group's shown list. Deeper rows need only exist in the source.
bool TTreeFilterModel::IsShown(TNodeHandle node) const {
  for (TNodeHandle at = node; at != nullptr;) {
    const TNodeHandle parent = source_.ParentOf(at);
    const std::uint32_t row = source_.RowOf(at);
    if (parent == nullptr) {
      if (row >= groups_.size() || !std::binary_search(shownTop_.begin(), shownTop_.end(), row))
        return false;
    } else if (IsTopLevel(parent)) {
      const Group& g = GroupOf(parent);
      if (!std::binary_search(g.shown.begin(), g.shown.end(), row)) return false;
    } else if (row >= source_.ChildCount(parent)) {
      return false;
    }
    at = parent;
  }
  return true;
}

// The proxy row is the rank of the source row in the sorted shown list: with shown {1, 4, 7},
// source row 4 is proxy row 1. Below the second level the two rows are equal.
int TTreeFilterModel::ProxyRow(TNodeHandle node) const {
  const TNodeHandle parent = source_.ParentOf(node);
  const std::uint32_t row = source_.RowOf(node);
  if (parent == nullptr)
    return static_cast<int>(std::lower_bound(shownTop_.begin(), shownTop_.end(), row) -
                            shownTop_.begin());
  if (IsTopLevel(parent)) {
    const Group& g = GroupOf(parent);
    return static_cast<int>(std::lower_bound(g.shown.begin(), g.shown.end(), row) -
                            g.shown.begin());
  }
  return static_cast<int>(row);
}

QModelIndex TTreeFilterModel::IndexOfNode(TNodeHandle node, int column) const {
  if (node == nullptr || !IsShown(node)) return {};
  // The source node handle travels as the index's internal pointer.
  return createIndex(ProxyRow(node), column, node);
}

QModelIndex TTreeFilterModel::mapToSource(const QModelIndex& proxy) const {
  if (!proxy.isValid()) return {};
  // Both mappings pass through the node handle and keep the column.
  return source_.IndexOf(NodeOf(proxy)).siblingAtColumn(proxy.column());
}

QModelIndex TTreeFilterModel::mapFromSource(const QModelIndex& source) const {
  if (!source.isValid()) return {};
  return IndexOfNode(NodeOf(source), source.column());
}

// The reverse of ProxyRow: the proxy row picks an entry of shownTop_ or of the group's shown list,
// and that entry is the source row.
QModelIndex TTreeFilterModel::index(int row, int column, const QModelIndex& parent) const {
  if (!hasIndex(row, column, parent)) return {};
  const TNodeHandle p = NodeOf(parent);
  const auto r = static_cast<std::uint32_t>(row);
  TNodeHandle node = nullptr;
  if (p == nullptr) {
    node = groups_[shownTop_[r]].node;
  } else if (IsTopLevel(p)) {
    node = source_.ChildOf(p, GroupOf(p).shown[r]);
  } else {
    node = source_.ChildOf(p, r);
  }
  return node == nullptr ? QModelIndex() : createIndex(row, column, node);
}

QModelIndex TTreeFilterModel::parent(const QModelIndex& child) const {
  const TNodeHandle node = NodeOf(child);
  const TNodeHandle p = node == nullptr ? nullptr : source_.ParentOf(node);
  // A parent's index is always given in column 0.
  return p == nullptr ? QModelIndex() : createIndex(ProxyRow(p), 0, p);
}

int TTreeFilterModel::rowCount(const QModelIndex& parent) const {
  // Only column 0 has children.
  if (parent.column() > 0) return 0;
  const TNodeHandle p = NodeOf(parent);
  if (p == nullptr) return static_cast<int>(shownTop_.size());
  if (IsTopLevel(p)) return static_cast<int>(GroupOf(p).shown.size());
  return static_cast<int>(source_.ChildCount(p));
}

int TTreeFilterModel::columnCount(const QModelIndex&) const { return 1; }

bool TTreeFilterModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

void TTreeFilterModel::SourceRowsAboutToBeInserted(const QModelIndex& parent, int first, int last) {
  // Top-level nodes and their children are taken in when they have arrived;
  // deeper rows pass as they come, under a parent that is shown.
  const TNodeHandle p = NodeOf(parent);
  // forwarding_ carries this decision to SourceRowsInserted, which Qt calls with the same range
  // after this.
  forwarding_ = p != nullptr && !IsTopLevel(p) && IsShown(p);
  if (forwarding_) beginInsertRows(IndexOfNode(p), first, last);
}

void TTreeFilterModel::SourceRowsInserted(const QModelIndex& parent, int first, int last) {
  const TNodeHandle p = NodeOf(parent);
  const auto from = static_cast<std::uint32_t>(first);
  const auto to = static_cast<std::uint32_t>(last);
  if (p == nullptr) {
    // New top-level nodes come without children: shown only when nothing
    // is filtered.
    const auto at = static_cast<int>(shownTop_.size());
    // The last new proxy row is at + (last - first): three new nodes with five already shown
    // become rows 5 to 7.
    if (!Filtering()) beginInsertRows({}, at, at + (last - first));
    for (std::uint32_t row = from; row <= to; ++row) {
      // New groups start without texts; their children come through later insertions under them.
      Group g;
      g.node = source_.ChildOf(nullptr, row);
      groups_.push_back(std::move(g));
      if (!Filtering()) shownTop_.push_back(row);
    }
    if (!Filtering()) endInsertRows();
    return;
  }
  if (!IsTopLevel(p)) {
    if (forwarding_) endInsertRows();
    forwarding_ = false;
    return;
  }
  Group& g = GroupOf(p);
  // Only the new rows are folded and matched, starting at from.
  AppendTexts(g, from, to);
  std::vector<std::uint32_t> fresh;
  Match(g, from, fresh);
  if (fresh.empty()) return;
  const std::uint32_t topRow = source_.RowOf(p);
  const auto at = std::lower_bound(shownTop_.begin(), shownTop_.end(), topRow);
  if (at != shownTop_.end() && *at == topRow) {
    // Only the new matches are new rows: they follow the ones shown.
    const auto before = static_cast<int>(g.shown.size());
    beginInsertRows(IndexOfNode(p), before, before + static_cast<int>(fresh.size()) - 1);
    g.shown.insert(g.shown.end(), fresh.begin(), fresh.end());
    endInsertRows();
    return;
  }
  // The node had nothing to show and now has: it comes in with its rows.
  const auto row = static_cast<int>(at - shownTop_.begin());
  beginInsertRows({}, row, row);
  shownTop_.insert(at, topRow);
  g.shown.insert(g.shown.end(), fresh.begin(), fresh.end());
  endInsertRows();
}

void TTreeFilterModel::SourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                         const QList<int>& roles) {
  if (!topLeft.isValid()) return;
  const TNodeHandle p = NodeOf(topLeft.parent());
  // A change to all roles, or to FilterTextRole, under a top-level node rebuilds that group's
  // whole buffer, since the offsets of later texts move. While filtering, all groups are then
  // matched again.
  const bool texts = roles.isEmpty() || roles.contains(TVirtualTreeModel::FilterTextRole);
  if (texts && p != nullptr && IsTopLevel(p)) {
    // A child's text sits inside the group's buffer: the group is read again.
    Group& g = GroupOf(p);
    g.texts.clear();
    g.ends.clear();
    const std::uint32_t children = source_.ChildCount(p);
    if (children != 0) AppendTexts(g, 0, children - 1);
    if (Filtering()) Refilter();
  }
  // Passed on as one range over the shown rows between the two.
  const auto first = static_cast<std::uint32_t>(topLeft.row());
  const auto last = static_cast<std::uint32_t>(bottomRight.row());
  const std::vector<std::uint32_t>* shown = nullptr;
  if (p == nullptr) {
    shown = &shownTop_;
  } else if (IsTopLevel(p)) {
    shown = &GroupOf(p).shown;
  }
  int firstRow = static_cast<int>(first);
  int lastRow = static_cast<int>(last);
  if (shown != nullptr) {
    // The source range is narrowed to the shown rows: with shown {1, 4, 7} and rows 2..7 changed,
    // proxy rows 1 to 2 are reported.
    firstRow =
        static_cast<int>(std::lower_bound(shown->begin(), shown->end(), first) - shown->begin());
    lastRow =
        static_cast<int>(std::upper_bound(shown->begin(), shown->end(), last) - shown->begin()) - 1;
  }
  // Nothing is emitted when no shown row lies in the range or the parent is hidden.
  if (lastRow < firstRow || (p != nullptr && !IsShown(p))) return;
  const QModelIndex proxyParent = p == nullptr ? QModelIndex() : IndexOfNode(p);
  emit dataChanged(index(firstRow, topLeft.column(), proxyParent),
                   index(lastRow, bottomRight.column(), proxyParent), roles);
}

}  // namespace vv
