/*
 * Filters a source tree by a case-folded substring, matching only the children of top-level rows;
 * rows below those children pass through unchanged. Each top-level row has a Group: its children's
 * folded texts in one buffer, each ended by a NUL whose offset is kept, the child rows having
 * children, and the sorted child rows shown; shownTop_ lists the shown top-level rows. Each proxy
 * index carries the Parent record of its parent (root_, a Group or a deeper record), through which
 * rows are mapped. Insertions are taken in step by step, text changes re-read a group, and other
 * structural changes rebuild everything inside a model reset.
 */
#include "platform/views/TreeFilterModel.h"

#include <QChar>
#include <algorithm>
#include <functional>
#include <numeric>

namespace vv {

namespace {

// ASCII A to Z are lowered directly, a valid surrogate pair is folded as one code point and
// written back as a pair, and any other unit, a lone surrogate included, is folded on its own.
void AppendFolded(std::u16string& out, std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x80) {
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
}

// Views the string's UTF-16 units without copying, so the view is only usable while `text` lives;
// callers hand it straight to one call.
std::u16string_view View(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

// Callers pass a parent, so true means the rows in question are children of a top-level row.
bool IsTopLevel(const QModelIndex& source) { return !source.parent().isValid(); }

}  // namespace

std::u16string FoldCase(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  AppendFolded(out, text);
  return out;
}

TTreeFilterModel::TTreeFilterModel(QAbstractItemModel& source, QObject* parent)
    : QAbstractProxyModel(parent), source_(source) {
  QAbstractProxyModel::setSourceModel(&source);
  // Insertions and data changes get their own handlers so views keep their state; every other
  // structural signal below ends in a reset.
  connect(&source, &QAbstractItemModel::rowsAboutToBeInserted, this,
          &TTreeFilterModel::SourceRowsAboutToBeInserted);
  connect(&source, &QAbstractItemModel::rowsInserted, this, &TTreeFilterModel::SourceRowsInserted);
  connect(&source, &QAbstractItemModel::dataChanged, this, &TTreeFilterModel::SourceDataChanged);
  // The node store never removes or moves nodes; should a model do it
  // anyway, the index starts over.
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
  connect(&source, &QAbstractItemModel::columnsAboutToBeInserted, this, begin);
  connect(&source, &QAbstractItemModel::columnsInserted, this, end);
  connect(&source, &QAbstractItemModel::columnsAboutToBeRemoved, this, begin);
  connect(&source, &QAbstractItemModel::columnsRemoved, this, end);
  // Builds the groups for what the source already holds; being new, the model announces nothing.
  Rebuild();
}

void TTreeFilterModel::SetFilterText(const QString& text) {
  std::u16string query = FoldCase(View(text));
  // A NUL ends each child's text and a line feed separates its filter text from its readable name,
  // so dropping both keeps a query from matching across either border.
  std::erase_if(query, [](char16_t c) { return c == u'\0' || c == u'\n' || c == u'\r'; });
  // An unchanged query returns early, sparing the views a layout change.
  if (query == query_) return;
  query_ = std::move(query);
  Refilter();
}

// Counts the matched children over all groups; with an empty query every child counts.
std::uint64_t TTreeFilterModel::Matches() const {
  std::uint64_t n = 0;
  for (const auto& g : groups_) n += g->shown.size();
  return n;
}

// Counts every child read into a buffer, shown or not.
std::uint64_t TTreeFilterModel::Children() const {
  std::uint64_t n = 0;
  for (const auto& g : groups_) n += g->ends.size();
  return n;
}

// Rows first to last must follow those already read, since `ends` is indexed by child row. For
// example, "Foo" and "bar" with readable name "Baz" give texts "foo\0bar\nbaz\0" and ends {3, 11}.
void TTreeFilterModel::ReadTexts(Group& group, std::uint32_t first, std::uint32_t last) {
  const QModelIndex top = group.top;
  for (std::uint32_t row = first; row <= last; ++row) {
    const QModelIndex child = source_.index(static_cast<int>(row), 0, top);
    const std::size_t from = group.texts.size();
    AppendFolded(group.texts, View(child.data(FilterTextRole).toString()));
    const QString readable = child.data(ReadableNameRole).toString();
    if (!readable.isEmpty()) {
      group.texts += u'\n';
      AppendFolded(group.texts, View(readable));
    }
    // The query never holds a NUL, so no match runs from one child into the
    // next.
    std::replace(group.texts.begin() + static_cast<std::ptrdiff_t>(from), group.texts.end(), u'\0',
                 u' ');
    group.ends.push_back(static_cast<std::uint32_t>(group.texts.size()));
    group.texts += u'\0';
    // Rows are visited in ascending order after those read before, so `parents` stays sorted for
    // the binary searches in rowCount and SourceRowsInserted.
    if (source_.hasChildren(child)) group.parents.push_back(row);
  }
}

// Appends to `shown`, in ascending order, each row in [first, end) whose text holds the query; an
// empty query keeps every row.
void TTreeFilterModel::Match(const Group& group, std::uint32_t first, std::uint32_t end,
                             std::vector<std::uint32_t>& shown) const {
  if (first >= end) return;
  if (query_.empty()) {
    const std::size_t from = shown.size();
    shown.resize(from + (end - first));
    std::iota(shown.begin() + static_cast<std::ptrdiff_t>(from), shown.end(), first);
    return;
  }
  const std::boyer_moore_horspool_searcher search(query_.begin(), query_.end());
  const auto text = group.texts.begin();
  // The search runs from the start of row first's text through the NUL ending row end - 1.
  auto at = text + (first == 0 ? 0 : group.ends[first - 1] + 1);
  const auto stop = text + group.ends[end - 1] + 1;
  const auto ends = group.ends.begin();
  std::uint32_t row = first;
  while (true) {
    at = std::search(at, stop, search);
    if (at == stop) break;
    const auto offset = static_cast<std::uint32_t>(at - text);
    // The child whose text holds the hit: the first whose NUL lies past it.
    row = static_cast<std::uint32_t>(std::upper_bound(ends + row, ends + end, offset) - ends);
    shown.push_back(row);
    // Resuming after that child's NUL lists each child at most once: with the texts above and
    // query "ba", the hit at 4 gives row 1 (3 <= 4 < 11), and the search resumes at 12, the stop,
    // so "baz" is never looked at.
    at = text + group.ends[row] + 1;
  }
}

// Reads and matches all children of top-level row `row`; `top` is a plain index, so
// TopRowsInserted refreshes it when rows arrive above.
std::unique_ptr<TTreeFilterModel::Group> TTreeFilterModel::NewGroup(int row) {
  auto g = std::make_unique<Group>();
  g->kind = Parent::kTop;
  g->top = source_.index(row, 0);
  const int children = source_.rowCount(g->top);
  if (children > 0) ReadTexts(*g, 0, static_cast<std::uint32_t>(children - 1));
  Match(*g, 0, static_cast<std::uint32_t>(g->ends.size()), g->shown);
  return g;
}

// Drops every record, deeper ones included; it runs in the constructor and between beginResetModel
// and endResetModel, so views drop the indexes pointing into them.
void TTreeFilterModel::Rebuild() {
  groups_.clear();
  shownTop_.clear();
  deeper_.clear();
  const int tops = source_.rowCount();
  for (int row = 0; row < tops; ++row) {
    groups_.push_back(NewGroup(row));
    // A top-level row is judged by its children only; its own text is never searched.
    if (!Filtering() || !groups_.back()->shown.empty())
      shownTop_.push_back(static_cast<std::uint32_t>(row));
  }
}

void TTreeFilterModel::Refilter() {
  emit layoutAboutToBeChanged();
  // Persistent indexes become source indexes before the shown lists change, since mapToSource
  // reads those lists; mapped back afterwards, a row no longer shown becomes invalid.
  const QModelIndexList before = persistentIndexList();
  std::vector<QModelIndex> sources;
  sources.reserve(static_cast<std::size_t>(before.size()));
  for (const QModelIndex& index : before) sources.push_back(mapToSource(index));
  shownTop_.clear();
  for (std::uint32_t row = 0; row < groups_.size(); ++row) {
    Group& g = *groups_[row];
    g.shown.clear();
    // Texts are not read again here; only the shown lists are rebuilt.
    Match(g, 0, static_cast<std::uint32_t>(g.ends.size()), g.shown);
    if (!Filtering() || !g.shown.empty()) shownTop_.push_back(row);
  }
  QModelIndexList after;
  after.reserve(before.size());
  for (const QModelIndex& source : sources) after << mapFromSource(source);
  changePersistentIndexList(before, after);
  emit layoutChanged();
}

bool TTreeFilterModel::TopShown(std::uint32_t row) const {
  return std::binary_search(shownTop_.begin(), shownTop_.end(), row);
}

// Gives the place a row has or would take in the sorted shownTop_: with {0, 2, 5}, row 5 is proxy
// row 2, and so would row 3 be.
int TTreeFilterModel::TopProxyRow(std::uint32_t row) const {
  return static_cast<int>(std::lower_bound(shownTop_.begin(), shownTop_.end(), row) -
                          shownTop_.begin());
}

// Returns the record the children of `proxyParent` carry: root_ for the root, the group of a shown
// top-level row, or a deeper record keyed by the column-0 source index.
const TTreeFilterModel::Parent* TTreeFilterModel::ChildrenOf(const QModelIndex& proxyParent) const {
  if (!proxyParent.isValid()) return &root_;
  if (ParentOf(proxyParent).kind == Parent::kRoot)
    return groups_[shownTop_[static_cast<std::size_t>(proxyParent.row())]].get();
  return DeeperRecord(mapToSource(proxyParent.siblingAtColumn(0)));
}

const TTreeFilterModel::Parent* TTreeFilterModel::DeeperRecord(
    const QModelIndex& sourceParent) const {
  for (const auto& p : deeper_)
    if (p->source == sourceParent) return p.get();
  auto p = std::make_unique<Parent>();
  p->source = sourceParent;
  p->kind = Parent::kDeeper;
  deeper_.push_back(std::move(p));
  return deeper_.back().get();
}

// Top-level and child rows translate through the shown lists; deeper rows are not filtered and
// keep their row under the recorded source parent.
QModelIndex TTreeFilterModel::mapToSource(const QModelIndex& proxy) const {
  if (!proxy.isValid()) return {};
  const Parent& p = ParentOf(proxy);
  const auto row = static_cast<std::size_t>(proxy.row());
  switch (p.kind) {
    case Parent::kRoot:
      return source_.index(static_cast<int>(shownTop_[row]), proxy.column());
    case Parent::kTop: {
      const Group& g = static_cast<const Group&>(p);
      return source_.index(static_cast<int>(g.shown[row]), proxy.column(), g.top);
    }
    case Parent::kDeeper:
      break;
  }
  return source_.index(proxy.row(), proxy.column(), p.source);
}

QModelIndex TTreeFilterModel::mapFromSource(const QModelIndex& source) const {
  if (!source.isValid()) return {};
  const QModelIndex sourceParent = source.parent();
  const auto row = static_cast<std::uint32_t>(source.row());
  if (!sourceParent.isValid()) {
    if (!TopShown(row)) return {};
    return createIndex(TopProxyRow(row), source.column(), &root_);
  }
  if (IsTopLevel(sourceParent)) {
    const auto top = static_cast<std::uint32_t>(sourceParent.row());
    // A top row the groups do not cover yet, or a hidden one, has no proxy index, nor do its
    // children.
    if (top >= groups_.size() || !TopShown(top)) return {};
    const Group& g = *groups_[top];
    // g.shown is sorted, so the proxy row is the hit's position; a child that does not match maps
    // to nothing.
    const auto at = std::lower_bound(g.shown.begin(), g.shown.end(), row);
    if (at == g.shown.end() || *at != row) return {};
    return createIndex(static_cast<int>(at - g.shown.begin()), source.column(), &g);
  }
  const QModelIndex parent0 = sourceParent.siblingAtColumn(0);
  // A deeper row shows only while its whole chain of parents does; the recursion climbs it.
  if (!mapFromSource(parent0).isValid()) return {};
  return createIndex(source.row(), source.column(), DeeperRecord(parent0));
}

QModelIndex TTreeFilterModel::index(int row, int column, const QModelIndex& parent) const {
  if (!hasIndex(row, column, parent)) return {};
  return createIndex(row, column, ChildrenOf(parent));
}

QModelIndex TTreeFilterModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  const Parent& p = ParentOf(child);
  switch (p.kind) {
    case Parent::kRoot:
      return {};
    case Parent::kTop:
      // A group's parent is its top-level row, found by its place in shownTop_.
      return createIndex(
          TopProxyRow(static_cast<std::uint32_t>(static_cast<const Group&>(p).top.row())), 0,
          &root_);
    case Parent::kDeeper:
      break;
  }
  return mapFromSource(p.source);
}

int TTreeFilterModel::rowCount(const QModelIndex& parent) const {
  // Only column 0 has children.
  if (parent.column() > 0) return 0;
  if (!parent.isValid()) return static_cast<int>(shownTop_.size());
  if (ParentOf(parent).kind == Parent::kRoot)
    return static_cast<int>(
        groups_[shownTop_[static_cast<std::size_t>(parent.row())]]->shown.size());
  if (ParentOf(parent).kind == Parent::kTop) {
    const auto& g = static_cast<const Group&>(ParentOf(parent));
    const std::uint32_t row = g.shown[static_cast<std::size_t>(parent.row())];
    // A child missing from the group's parents reports no rows without asking the source.
    if (!std::binary_search(g.parents.begin(), g.parents.end(), row)) return 0;
  }
  return source_.rowCount(mapToSource(parent));
}

int TTreeFilterModel::columnCount(const QModelIndex& parent) const {
  return source_.columnCount(mapToSource(parent));
}

bool TTreeFilterModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

void TTreeFilterModel::SourceRowsAboutToBeInserted(const QModelIndex& parent, int first, int last) {
  // Top-level rows and their children are taken in when they have arrived;
  // deeper rows pass as they come, under a parent that is shown.
  forwarding_ = false;
  if (!parent.isValid() || IsTopLevel(parent)) return;
  const QModelIndex proxyParent = mapFromSource(parent.siblingAtColumn(0));
  forwarding_ = proxyParent.isValid();
  if (forwarding_) beginInsertRows(proxyParent, first, last);
}

void TTreeFilterModel::SourceRowsInserted(const QModelIndex& parent, int first, int last) {
  const auto from = static_cast<std::uint32_t>(first);
  const auto to = static_cast<std::uint32_t>(last);
  if (!parent.isValid()) {
    TopRowsInserted(from, to);
  } else if (IsTopLevel(parent)) {
    ChildRowsInserted(*groups_[static_cast<std::size_t>(parent.row())], from, to);
  } else {
    const QModelIndex grand = parent.parent();
    if (IsTopLevel(grand)) {
      // A child of a top-level row has rows now.
      auto& parents = groups_[static_cast<std::size_t>(grand.row())]->parents;
      const auto row = static_cast<std::uint32_t>(parent.row());
      const auto at = std::lower_bound(parents.begin(), parents.end(), row);
      // Recorded before endInsertRows, since rowCount returns 0 for a child missing from parents
      // and the views ask it once the insertion ends.
      if (at == parents.end() || *at != row) parents.insert(at, row);
    }
    if (forwarding_) endInsertRows();
    forwarding_ = false;
  }
}

void TTreeFilterModel::TopRowsInserted(std::uint32_t first, std::uint32_t last) {
  // The rows at and after `first` moved down: renumbered, they show what
  // they showed before, so only the new rows are news to the views.
  const std::uint32_t count = last - first + 1;
  // With shownTop_ {0, 2, 5} and rows 2 to 3 inserted, it becomes {0, 4, 7}; if both new rows are
  // shown, they enter at proxy rows 1 to 2, giving {0, 2, 3, 4, 7}.
  for (std::uint32_t& row : shownTop_)
    if (row >= first) row += count;
  std::vector<std::uint32_t> fresh;
  std::vector<std::unique_ptr<Group>> added;
  for (std::uint32_t row = first; row <= last; ++row) {
    // A model may bring a row with its children; the node store brings them
    // after it.
    added.push_back(NewGroup(static_cast<int>(row)));
    if (!Filtering() || !added.back()->shown.empty()) fresh.push_back(row);
  }
  // Groups are held by pointer, so indexes carrying an existing group stay valid across the
  // insert.
  groups_.insert(groups_.begin() + first, std::make_move_iterator(added.begin()),
                 std::make_move_iterator(added.end()));
  // The groups after the new ones get fresh top indexes, since their stored ones name the old
  // rows.
  for (std::size_t row = last + 1; row < groups_.size(); ++row)
    groups_[row]->top = source_.index(static_cast<int>(row), 0);
  if (fresh.empty()) return;
  // Rows once at or past first now sit past last, so this place keeps shownTop_ sorted.
  const int at = TopProxyRow(first);
  beginInsertRows({}, at, at + static_cast<int>(fresh.size()) - 1);
  shownTop_.insert(shownTop_.begin() + at, fresh.begin(), fresh.end());
  endInsertRows();
}

void TTreeFilterModel::ChildRowsInserted(Group& g, std::uint32_t first, std::uint32_t last) {
  const std::uint32_t count = last - first + 1;
  // Appending reads only the new rows, e.g. rows 3 and 4 after three children.
  if (first == g.ends.size()) {
    ReadTexts(g, first, last);  // appended: a whole module's exports in one step
  } else {
    // Inside the buffer: it is read again, and the rows shown after the
    // new ones renumbered, which leaves what the views see as it was.
    g.texts.clear();
    g.ends.clear();
    g.parents.clear();
    ReadTexts(g, 0, static_cast<std::uint32_t>(source_.rowCount(g.top) - 1));
    for (std::uint32_t& row : g.shown)
      if (row >= first) row += count;
  }
  std::vector<std::uint32_t> fresh;
  // Only the new rows are matched; the results for the other rows stand.
  Match(g, first, last + 1, fresh);
  if (fresh.empty()) return;
  const auto topRow = static_cast<std::uint32_t>(g.top.row());
  // After renumbering, the old rows at or past first lie past last, so the new ones go in here and
  // g.shown stays sorted.
  const auto pos = std::lower_bound(g.shown.begin(), g.shown.end(), first);
  if (TopShown(topRow)) {
    // Only the new matches are new rows.
    const auto at = static_cast<int>(pos - g.shown.begin());
    beginInsertRows(createIndex(TopProxyRow(topRow), 0, &root_), at,
                    at + static_cast<int>(fresh.size()) - 1);
    g.shown.insert(pos, fresh.begin(), fresh.end());
    endInsertRows();
    return;
  }
  // The row had nothing to show and now has: it comes in with its rows.
  g.shown.insert(pos, fresh.begin(), fresh.end());
  const int at = TopProxyRow(topRow);
  beginInsertRows({}, at, at);
  shownTop_.insert(shownTop_.begin() + at, topRow);
  endInsertRows();
}

void TTreeFilterModel::SourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                         const QList<int>& roles) {
  if (!topLeft.isValid()) return;
  const QModelIndex sourceParent = topLeft.parent();
  const bool top = !sourceParent.isValid();
  const bool children = !top && IsTopLevel(sourceParent);
  const bool texts =
      roles.isEmpty() || roles.contains(FilterTextRole) || roles.contains(ReadableNameRole);
  // The whole buffer is read again, since a changed text can change its length and so every later
  // offset; re-matching runs only when Filtering() holds.
  if (texts && children && topLeft.column() == 0) {
    // A child's text sits inside the group's buffer: the group is read again.
    Group& g = *groups_[static_cast<std::size_t>(sourceParent.row())];
    g.texts.clear();
    g.ends.clear();
    g.parents.clear();
    const int count = source_.rowCount(sourceParent);
    if (count > 0) ReadTexts(g, 0, static_cast<std::uint32_t>(count - 1));
    if (Filtering()) Refilter();
  }
  // Passed on as one range over the shown rows between the two.
  const auto first = static_cast<std::uint32_t>(topLeft.row());
  const auto last = static_cast<std::uint32_t>(bottomRight.row());
  int firstRow = topLeft.row();
  int lastRow = bottomRight.row();
  QModelIndex proxyParent;
  if (top || children) {
    const std::vector<std::uint32_t>* shown = &shownTop_;
    if (children) {
      const auto topRow = static_cast<std::uint32_t>(sourceParent.row());
      if (!TopShown(topRow)) return;
      shown = &groups_[topRow]->shown;
      proxyParent = createIndex(TopProxyRow(topRow), 0, &root_);
    }
    // shown is sorted, so its rows within [first, last] form a run: with {1, 4, 6, 9} and rows 3
    // to 7, proxy rows 1 to 2 change, and rows 2 to 3 give 1 to 0, so nothing is sent.
    firstRow =
        static_cast<int>(std::lower_bound(shown->begin(), shown->end(), first) - shown->begin());
    lastRow =
        static_cast<int>(std::upper_bound(shown->begin(), shown->end(), last) - shown->begin()) - 1;
  } else {
    // Deeper rows keep their numbers; a hidden parent means nothing is sent.
    proxyParent = mapFromSource(sourceParent.siblingAtColumn(0));
    if (!proxyParent.isValid()) return;
  }
  if (lastRow < firstRow) return;
  emit dataChanged(index(firstRow, topLeft.column(), proxyParent),
                   index(lastRow, bottomRight.column(), proxyParent), roles);
}

}  // namespace vv
