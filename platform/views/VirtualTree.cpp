#include "platform/views/VirtualTree.h"

#include <QAbstractProxyModel>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <limits>
#include <vector>

#include "platform/winapi/QtText.h"
#include "platform/views/TreeFilterModel.h"

namespace vv {

TVirtualTreeModel::TVirtualTreeModel(const TVirtualTreeSource& source, QObject* parent)
    : QAbstractItemModel(parent), source_(source) {}

std::uint32_t TVirtualTreeModel::Known(TNodeHandle parent) const {
  // Asked several times for every row a view lays out, through a filter
  // too, and most often of the parent asked last.
  if (lastValid_ && parent == lastParent_) return lastKnown_;
  auto it = known_.find(parent);
  lastParent_ = parent;
  lastKnown_ = it == known_.end() ? 0 : it->second;
  lastValid_ = true;
  return lastKnown_;
}

void TVirtualTreeModel::NodesAdded(TNodeHandle parent, std::uint32_t first, std::uint32_t count) {
  // Rows are only ever appended, so whatever lies between the rows already
  // known and the end of this run arrives in one insertion: a whole
  // module's exports in one step. Qt counts rows in int.
  constexpr auto kMaxRows = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
  const std::uint32_t known = Known(parent);
  const auto end =
      static_cast<std::uint32_t>(std::min(static_cast<std::uint64_t>(first) + count, kMaxRows));
  if (end <= known) return;
  beginInsertRows(IndexOf(parent), static_cast<int>(known), static_cast<int>(end - 1));
  known_[parent] = end;
  lastValid_ = false;
  endInsertRows();
}

void TVirtualTreeModel::NodeChanged(TNodeHandle node) {
  // A node not announced yet is read when it is.
  if (node == nullptr || source_.Row(node) >= Known(source_.Parent(node))) return;
  const QModelIndex index = IndexOf(node);
  emit dataChanged(index, index);
}

void TVirtualTreeModel::TextsChanged() {
  for (const auto& [parent, count] : known_) {
    if (count == 0) continue;
    const QModelIndex p = IndexOf(parent);
    emit dataChanged(index(0, 0, p), index(static_cast<int>(count) - 1, 0, p), {Qt::DisplayRole});
  }
}

TNodeHandle TVirtualTreeModel::ChildOf(TNodeHandle parent, std::uint32_t row) const {
  return row < Known(parent) ? source_.Child(parent, row) : nullptr;
}

TNodeHandle TVirtualTreeModel::NodeOf(const QModelIndex& index) const {
  return index.isValid() ? index.internalPointer() : nullptr;
}

TNodeHandle TVirtualTreeModel::NodeAt(const QModelIndex& index) {
  const QVariant node = index.data(NodeRole);
  return node.isValid() ? reinterpret_cast<TNodeHandle>(node.value<quintptr>()) : nullptr;
}

QModelIndex TVirtualTreeModel::IndexOf(TNodeHandle node) const {
  if (node == nullptr) return {};
  return createIndex(static_cast<int>(source_.Row(node)), 0, node);
}

QModelIndex TVirtualTreeModel::index(int row, int column, const QModelIndex& parent) const {
  // What hasIndex would ask through two virtual calls: one column, the rows
  // announced.
  const TNodeHandle p = NodeOf(parent);
  if (row < 0 || column != 0 || parent.column() > 0 || static_cast<std::uint32_t>(row) >= Known(p))
    return {};
  const TNodeHandle child = source_.Child(p, static_cast<std::uint32_t>(row));
  return child == nullptr ? QModelIndex() : createIndex(row, column, child);
}

QModelIndex TVirtualTreeModel::parent(const QModelIndex& child) const {
  const TNodeHandle node = NodeOf(child);
  return node == nullptr ? QModelIndex() : IndexOf(source_.Parent(node));
}

int TVirtualTreeModel::rowCount(const QModelIndex& parent) const {
  if (parent.column() > 0) return 0;
  return static_cast<int>(Known(NodeOf(parent)));
}

int TVirtualTreeModel::columnCount(const QModelIndex&) const { return 1; }

bool TVirtualTreeModel::hasChildren(const QModelIndex& parent) const {
  return rowCount(parent) > 0;
}

QVariant TVirtualTreeModel::data(const QModelIndex& index, int role) const {
  const TNodeHandle node = NodeOf(index);
  if (node == nullptr) return {};
  switch (role) {
    case Qt::DisplayRole:
      return ToQString(source_.Text(node));
    case FilterTextRole:
      return ToQString(source_.FilterText(node));
    case Qt::DecorationRole: {
      // No picture at all rather than an empty one, which would still take
      // room beside the text.
      if (Images == nullptr) return {};
      const QIcon icon = Images->Icon(source_.ImageIndex(node));
      return icon.isNull() ? QVariant() : QVariant(icon);
    }
    case Qt::ForegroundRole:
      return source_.Greyed(node) ? QVariant(QColor(Qt::gray)) : QVariant();
    case NodeRole:
      return QVariant::fromValue(reinterpret_cast<quintptr>(node));
    default:
      return {};
  }
}

TBaseVirtualTree::TBaseVirtualTree(QWidget* parent) : QTreeView(parent) {
  setHeaderHidden(true);
  setUniformRowHeights(true);  // 100,000 rows stay smooth
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void TBaseVirtualTree::Attach(const TVirtualTreeSource& source) {
  model_ = new TVirtualTreeModel(source, this);
  filter_ = new TTreeFilterModel(*model_, this);
  setModel(filter_);
}

void TBaseVirtualTree::Detach() {
  setModel(nullptr);
  disconnect(selectionChanged_);
  delete filter_;
  filter_ = nullptr;
  delete model_;
  model_ = nullptr;
}

void TBaseVirtualTree::setSelectionModel(QItemSelectionModel* selectionModel) {
  QTreeView::setSelectionModel(selectionModel);
  disconnect(selectionChanged_);
  // The change event follows the selection, not the focus: tabbing into the
  // tree or coming back to the window moves the current item without
  // selecting anything.
  if (QItemSelectionModel* now = this->selectionModel())
    selectionChanged_ = connect(now, &QItemSelectionModel::selectionChanged, this, [this] {
      if (quiet_) return;
      lastSelected_ = FirstSelectedHandle();
      DoChange(lastSelected_);
    });
}

void TBaseVirtualTree::SetFilterText(const QString& text) {
  const bool wasFiltering = filter_->Filtering();
  const TNodeHandle top = nullptr;
  if (!wasFiltering) {
    expandedBefore_.clear();
    for (std::uint32_t row = 0; row < model_->ChildCount(top); ++row) {
      const TNodeHandle node = model_->ChildOf(top, row);
      if (ExpandedHandle(node)) expandedBefore_.push_back(node);
    }
  }
  quiet_ = true;
  filter_->SetFilterText(text);
  if (filter_->Filtering()) {
    for (int row = 0; row < filter_->rowCount(); ++row) expand(filter_->index(row, 0));
  } else if (wasFiltering) {
    for (std::uint32_t row = 0; row < model_->ChildCount(top); ++row) {
      const TNodeHandle node = model_->ChildOf(top, row);
      SetExpandedHandle(node, std::find(expandedBefore_.begin(), expandedBefore_.end(), node) !=
                                  expandedBefore_.end());
    }
  }
  quiet_ = false;
  // The selection the filter hid comes back, without a change event: the
  // window already shows what it was selected for.
  if (FirstSelectedHandle() == nullptr && lastSelected_ != nullptr) {
    const QModelIndex again = ViewIndexOf(lastSelected_);
    if (again.isValid()) SelectQuietly(again);
  }
  // The first matches in sight on every change, whatever was scrolled
  // before; unfiltered, the selection.
  if (const QModelIndex first = FirstMatch(); first.isValid())
    scrollTo(first.parent(), QAbstractItemView::PositionAtTop);
  else if (currentIndex().isValid())
    scrollTo(currentIndex());
}

QModelIndex TBaseVirtualTree::FirstMatch() const {
  if (!filter_->Filtering()) return {};
  for (int row = 0; row < filter_->rowCount(); ++row) {
    const QModelIndex module = filter_->index(row, 0);
    if (filter_->rowCount(module) > 0) return filter_->index(0, 0, module);
  }
  return {};
}

QString TBaseVirtualTree::FilterText() const { return ToQString(filter_->Query()); }

void TBaseVirtualTree::SelectQuietly(const QModelIndex& index) {
  quiet_ = true;
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  quiet_ = false;
}

void TBaseVirtualTree::HandlesAdded(TNodeHandle parent, std::uint32_t first, std::uint32_t count) {
  if (model_ != nullptr) model_->NodesAdded(parent, first, count);
}

QModelIndex TBaseVirtualTree::ViewIndexOf(TNodeHandle node) const {
  QModelIndex index = model_->IndexOf(node);
  // Up through the proxies between our model and the one shown; a node a
  // proxy leaves out has no row.
  std::vector<const QAbstractProxyModel*> proxies;
  for (const QAbstractItemModel* shown = model(); shown != model_;) {
    const auto* proxy = qobject_cast<const QAbstractProxyModel*>(shown);
    if (proxy == nullptr) return {};
    proxies.push_back(proxy);
    shown = proxy->sourceModel();
  }
  for (auto it = proxies.rbegin(); it != proxies.rend() && index.isValid(); ++it)
    index = (*it)->mapFromSource(index);
  return index;
}

TNodeHandle TBaseVirtualTree::FocusedHandle() const {
  return TVirtualTreeModel::NodeAt(currentIndex());
}

TNodeHandle TBaseVirtualTree::FirstSelectedHandle() const {
  if (selectionModel() == nullptr) return nullptr;
  const QModelIndexList selected = selectionModel()->selectedIndexes();
  return selected.isEmpty() ? nullptr : TVirtualTreeModel::NodeAt(selected.first());
}

void TBaseVirtualTree::SelectHandle(TNodeHandle node) { setCurrentIndex(ViewIndexOf(node)); }

void TBaseVirtualTree::SetExpandedHandle(TNodeHandle node, bool expanded) {
  setExpanded(ViewIndexOf(node), expanded);
}

bool TBaseVirtualTree::ExpandedHandle(TNodeHandle node) const {
  return isExpanded(ViewIndexOf(node));
}

void TBaseVirtualTree::ScrollIntoViewHandle(TNodeHandle node) {
  const QModelIndex index = ViewIndexOf(node);
  if (index.isValid()) scrollTo(index);
}

bool TBaseVirtualTree::TextCutOff(const QModelIndex& index) const {
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  const QRect rect = visualRect(index);
  option.rect = rect;
  const int needed = itemDelegateForIndex(index)->sizeHint(option, index).width();
  return needed > rect.width() || rect.right() >= viewport()->width();
}

QString TBaseVirtualTree::HintToRichText(const QString& plain) {
  // The tip's label would wrap rich text wherever it likes, inside Chinese
  // words and paths too; the lines are kept as they are and only a line
  // too long for a screen is broken, after a space where one is near.
  constexpr qsizetype kLongest = 100;
  QStringList lines;
  for (const QString& line : plain.split(QLatin1Char('\n'))) {
    qsizetype at = 0;
    do {
      qsizetype length = std::min(kLongest, line.size() - at);
      if (at + length < line.size()) {
        // After a space in the second half of the piece, if there is one.
        const qsizetype space = line.lastIndexOf(QLatin1Char(' '), at + length - 1);
        if (space >= at + kLongest / 2) length = space + 1 - at;
        if (line.at(at + length - 1).isHighSurrogate()) --length;
      }
      lines << line.mid(at, length).toHtmlEscaped();
      at += length;
    } while (at < line.size());
  }
  return QStringLiteral("<qt><p style=\"white-space:pre\">") + lines.join(QLatin1Char('\n')) +
         QStringLiteral("</p></qt>");
}

bool TBaseVirtualTree::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QTreeView::viewportEvent(event);
  const auto* help = static_cast<QHelpEvent*>(event);
  const QModelIndex index = indexAt(help->pos());
  const TNodeHandle node = TVirtualTreeModel::NodeAt(index);
  const std::u16string hint =
      node == nullptr ? std::u16string() : DoGetHint(node, TextCutOff(index));
  if (hint.empty()) {
    QToolTip::hideText();
    event->ignore();
  } else {
    QToolTip::showText(help->globalPos(), HintToRichText(ToQString(hint)), viewport(),
                       visualRect(index));
  }
  return true;
}

void TBaseVirtualTree::mousePressEvent(QMouseEvent* event) {
  // A right click selects the node under the mouse before its menu opens.
  if (event->button() == Qt::RightButton) {
    const QModelIndex hit = indexAt(event->position().toPoint());
    if (hit.isValid()) setCurrentIndex(hit);
    return;
  }
  QTreeView::mousePressEvent(event);
}

void TBaseVirtualTree::SetEmptyText(const QString& text) {
  emptyText_ = text;
  viewport()->update();
}

void TBaseVirtualTree::paintEvent(QPaintEvent* event) {
  QTreeView::paintEvent(event);
  if (emptyText_.isEmpty() || model_ == nullptr || model_->ChildCount(nullptr) != 0) return;
  QPainter p(viewport());
  p.setPen(palette().color(QPalette::PlaceholderText));
  p.drawText(viewport()->rect().adjusted(12, 12, -12, -12),
             Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, emptyText_);
}

void TBaseVirtualTree::contextMenuEvent(QContextMenuEvent* event) {
  if (PopupMenu != nullptr) PopupMenu->popup(event->globalPos());
}

}  // namespace vv
