/*
 * Shows a function's flow graph as a scene of boxed blocks joined by coloured splines. SetGraph
 * measures every block with the code font, sends the sizes and edges to the background layouter
 * and shows a message with a busy bar meanwhile. The answer either builds one BlockItem per block
 * at its centre, plus edge paths and arrowheads, or shows the error. graph_, sizes_, layout_ and
 * items_ share block and edge indices, and each item refers into graph_.Blocks, so Clear empties
 * the scene before graph_ is replaced. Clicks map back to addresses through OnLineClicked, and
 * both exports redraw from layout_ and sizes_.
 */
#include "platform/views/GraphView.h"

#include <QFile>
#include <QGraphicsItem>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextStream>
#include <QWheelEvent>
#include <cmath>

namespace vv {

namespace {

// The margin around a box's text, in pixels. Sizing, painting, hit testing and the SVG export all
// use it, so they stay in step.
constexpr double kPadding = 6;
// Longer lines are cut in a box: one huge annotation would widen the whole
// drawing.
constexpr int kMaxLineChars = 90;

const QColor kTaken(0, 140, 0);
const QColor kFallThrough(200, 30, 30);
const QColor kSwitch(30, 60, 220);
const QColor kBlockBorder(90, 90, 120);
const QColor kSelectedLine(200, 225, 255);

// FallThrough breaks out to the red default.
QColor EdgeColour(TGraphEdgeKind kind) {
  switch (kind) {
    case TGraphEdgeKind::Taken:
      return kTaken;
    case TGraphEdgeKind::Switch:
      return kSwitch;
    case TGraphEdgeKind::FallThrough:
      break;
  }
  return kFallThrough;
}

// 0 for an index outside the block; a line whose stored address is 0 is drawn as a label.
std::uint64_t AddressAt(const TFlowBlock& block, qsizetype line) {
  return line >= 0 && static_cast<std::size_t>(line) < block.Addresses.size()
             ? block.Addresses[static_cast<std::size_t>(line)]
             : 0;
}

QString Shortened(const QString& line) {
  // Example: a 100-character line becomes its first 89 characters plus an ellipsis, 90 in all.
  return line.size() <= kMaxLineChars ? line : line.left(kMaxLineChars - 1) + QChar(0x2026);
}

// A B-spline from Graphviz (start, then three points a segment) as a path.
QPainterPath SplinePath(const std::vector<QPointF>& points) {
  QPainterPath path;
  if (points.empty()) return path;
  path.moveTo(points[0]);
  std::size_t i = 1;
  // Seven points make a move and two cubics; any one or two left over, as with five points, are
  // joined by straight lines.
  for (; i + 2 < points.size(); i += 3)
    path.cubicTo(points[i], points[i + 1], points[i + 2]);
  for (; i < points.size(); ++i) path.lineTo(points[i]);
  return path;
}

// Text as XML 1.0 takes it: marked up characters escaped, control
// characters (which it forbids) replaced.
QString XmlText(QString text) {
  for (QChar& c : text)
    if (c.unicode() < 0x20 || c.unicode() == 0xFFFE || c.unicode() == 0xFFFF) c = QChar(0xFFFD);
  return text.toHtmlEscaped();
}

QPolygonF ArrowHead(const QPointF& from, const QPointF& tip) {
  const QPointF d = tip - from;
  const double length = std::hypot(d.x(), d.y());
  if (length < 0.01) return {};
  const QPointF u = d / length, n(-u.y(), u.x());
  const double size = 7;
  return QPolygonF({tip, tip - u * size + n * size * 0.45, tip - u * size - n * size * 0.45});
}

}  // namespace

// The bounding rectangle is centred on the item's origin, so setPos with a layout centre puts the
// box where Graphviz placed it.
class TGraphView::BlockItem : public QGraphicsItem {
 public:
  BlockItem(const TFlowBlock& block, const QFont& font, QSizeF size)
      : block_(block), font_(font), size_(size) {}
  QRectF boundingRect() const override {
    return QRectF(-size_.width() / 2, -size_.height() / 2, size_.width(), size_.height());
  }
  void paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) override {
    const QRectF r = boundingRect();
    p->setPen(QPen(kBlockBorder, 1));
    p->setBrush(Qt::white);
    p->drawRect(r);
    p->setFont(font_);
    const double line = QFontMetricsF(font_).lineSpacing();
    for (qsizetype i = 0; i < block_.Lines.size(); ++i) {
      const QRectF at(r.left() + kPadding, r.top() + kPadding + line * static_cast<double>(i),
                      r.width() - 2 * kPadding, line);
      // The selected line's fill runs to 1 pixel inside the border; label lines (address 0) are
      // drawn in blue.
      if (selected_ >= 0 && i == selected_) p->fillRect(at.adjusted(-kPadding + 1, 0, kPadding - 1, 0), kSelectedLine);
      const bool label = AddressAt(block_, i) == 0;
      p->setPen(label ? QColor(0, 128, 255) : Qt::black);
      p->drawText(at, Qt::AlignLeft | Qt::AlignVCenter, Shortened(block_.Lines[i]));
    }
  }
  // The line at a point of the item; -1 for none.
  int LineAt(QPointF at) const {
    const double line = QFontMetricsF(font_).lineSpacing();
    const double y = at.y() - boundingRect().top() - kPadding;
    if (y < 0) return -1;
    const int i = static_cast<int>(y / line);
    return i < block_.Lines.size() ? i : -1;
  }
  // The first line carrying `address`; -1 when none does.
  int LineOf(std::uint64_t address) const {
    for (std::size_t i = 0; i < block_.Addresses.size(); ++i)
      if (block_.Addresses[i] == address) return static_cast<int>(i);
    return -1;
  }
  // In scene coordinates, at the box's horizontal centre and the middle of line i.
  QPointF LineCentre(int i) const {
    const double line = QFontMetricsF(font_).lineSpacing();
    return mapToScene(QPointF(0, boundingRect().top() + kPadding + line * (i + 0.5)));
  }
  // -1 clears the highlight; the item repaints only when the line changes.
  void Select(int line) {
    if (line == selected_) return;
    selected_ = line;
    update();
  }
  const TFlowBlock& Block() const { return block_; }

 private:
  // Points into the view's graph_.Blocks, so it is valid only while that graph is held.
  const TFlowBlock& block_;
  QFont font_;
  QSizeF size_;
  int selected_ = -1;
};

// Dragging pans the view, and zooming keeps the scene point under the mouse in place.
TGraphView::TGraphView(QWidget* parent)
    : QGraphicsView(parent),
      scene_(new QGraphicsScene(this)),
      layouter_(new TGraphLayouter(this)),
      message_(new QLabel(this)),
      busy_(new QProgressBar(this)) {
  setScene(scene_);
  setDragMode(QGraphicsView::ScrollHandDrag);
  setRenderHint(QPainter::Antialiasing);
  setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
  setBackgroundBrush(QColor(245, 245, 240));
  message_->setAlignment(Qt::AlignCenter);
  message_->setWordWrap(true);
  message_->hide();
  busy_->setRange(0, 0);  // at work, for as long as it takes
  busy_->setTextVisible(false);
  busy_->hide();
}

// Cancel makes any answer stale, so the layout callback, which uses this view, is not run for it.
TGraphView::~TGraphView() { layouter_->Cancel(); }

// Used for measuring, painting and export alike; the 11-pixel size matches the SVG's font-size.
QFont TGraphView::CodeFont() const {
  QFont f(QStringLiteral("Courier New"));
  f.setStyleHint(QFont::Monospace);
  f.setPixelSize(11);
  return f;
}

// Cancel comes first so a late answer cannot build over a cleared view. scene_->clear deletes the
// items, so items_ is emptied right after it; selected_ 0 means no selection.
void TGraphView::Clear() {
  layouter_->Cancel();
  scene_->clear();
  items_.clear();
  graph_ = {};
  layout_ = {};
  selected_ = 0;
  busy_->hide();
  message_->hide();
}

void TGraphView::ShowMessage(const QString& text) {
  // Clearing first makes the message replace any graph that was shown.
  Clear();
  message_->setText(text);
  message_->show();
  PlaceOverlay();
}

QString TGraphView::Message() const { return message_->isVisible() ? message_->text() : QString(); }

// The busy bar is shown from the request until the answer arrives.
bool TGraphView::LayingOut() const { return busy_->isVisible(); }

void TGraphView::SetGraph(TFlowGraph graph) {
  Clear();
  graph_ = std::move(graph);
  // An empty graph leaves the view blank, with no message.
  if (graph_.Blocks.empty()) return;
  if (graph_.Blocks.size() > kMaxGraphBlocks || graph_.Edges.size() > kMaxGraphEdges) {
    const QString text = QString::fromUtf16(u"此函数有 %1 个块, %2 条边, 超过流程图的上限 (%3 个块, %4 条边), 不予布局.")
                             .arg(graph_.Blocks.size())
                             .arg(graph_.Edges.size())
                             .arg(kMaxGraphBlocks)
                             .arg(kMaxGraphEdges);
    graph_ = {};
    ShowMessage(text);
    return;
  }
  // Each box as big as its lines; the layout places the boxes.
  const QFontMetricsF metrics(CodeFont());
  TGraphLayoutInput input;
  sizes_.clear();
  for (const TFlowBlock& block : graph_.Blocks) {
    double width = 40;
    for (const QString& line : block.Lines)
      width = std::max(width, metrics.horizontalAdvance(Shortened(line)));
    const QSizeF size(width + 2 * kPadding,
                      metrics.lineSpacing() * static_cast<double>(block.Lines.size()) + 2 * kPadding);
    sizes_.push_back(size);
    input.Sizes.push_back(size);
  }
  input.Edges = graph_.Edges;
  message_->setText(QString::fromUtf16(u"正在布局 %1 个块, %2 条边...")
                        .arg(graph_.Blocks.size())
                        .arg(graph_.Edges.size()));
  message_->show();
  busy_->show();
  PlaceOverlay();
  // Runs on the view's thread with the newest answer only. OnLaidOut is called on failure as well
  // as success.
  layouter_->Request(std::move(input), [this](std::uint64_t, const TGraphLayoutResult& result) {
    busy_->hide();
    message_->hide();
    if (!result.Ok) {
      message_->setText(QString::fromUtf16(u"无法布局流程图: ") + QString::fromStdString(result.Error));
      message_->show();
      PlaceOverlay();
    } else {
      Build(result);
    }
    if (OnLaidOut) OnLaidOut();
  });
}

void TGraphView::Build(const TGraphLayoutResult& layout) {
  layout_ = layout;
  scene_->clear();
  items_.clear();
  const QFont font = CodeFont();
  // Both loops stop at the shorter of graph and result, so a short result cannot index past
  // either.
  for (std::size_t i = 0; i < graph_.Blocks.size() && i < layout.Centers.size(); ++i) {
    auto* item = new BlockItem(graph_.Blocks[i], font, sizes_[i]);
    item->setPos(layout.Centers[i]);
    item->setZValue(1);
    scene_->addItem(item);
    items_.push_back(item);
  }
  for (std::size_t i = 0; i < graph_.Edges.size() && i < layout.Splines.size(); ++i) {
    const QColor colour = EdgeColour(graph_.Edges[i].Kind);
    const std::vector<QPointF>& points = layout.Splines[i];
    if (points.empty()) continue;
    scene_->addPath(SplinePath(points), QPen(colour, 1.3));
    if (layout.ArrowHeads[i])
      scene_->addPolygon(ArrowHead(points.back(), *layout.ArrowHeads[i]), QPen(colour), QBrush(colour));
  }
  // 20 pixels of margin on every side, the same margin the SVG's viewBox uses.
  scene_->setSceneRect(QRectF(QPointF(-20, -20), layout.Size + QSizeF(40, 40)));
  // The entry in sight, at the top.
  if (!items_.empty()) centerOn(items_.front()->sceneBoundingRect().center().x(),
                                items_.front()->sceneBoundingRect().top() + height() / 2.0 - 20);
  // A selection made while the layout ran is applied now.
  if (selected_ != 0) SelectAddress(selected_);
}

bool TGraphView::SelectAddress(std::uint64_t address) {
  // Remembered even when not found, so Build applies it once items exist.
  selected_ = address;
  bool found = false;
  for (BlockItem* item : items_) {
    // Only the first block containing the address gets a highlighted line; every other block's
    // highlight is cleared.
    const int line = found ? -1 : item->LineOf(address);
    item->Select(line);
    if (line >= 0) {
      found = true;
      ensureVisible(QRectF(item->LineCentre(line) - QPointF(40, 10), QSizeF(80, 20)));
    }
  }
  return found;
}

// The scene point of the first line carrying `address`, or nothing when no line does.
std::optional<QPointF> TGraphView::PointOf(std::uint64_t address) const {
  for (BlockItem* item : items_)
    if (const int line = item->LineOf(address); line >= 0) return item->LineCentre(line);
  return std::nullopt;
}

void TGraphView::ZoomBy(double factor) {
  // m11 is the horizontal scale; the total is held between 0.05 and 4. Example: at 3.5, a factor
  // of 1.25 gives 4.375, held at 4, so the step scales by 4 / 3.5.
  const double now = transform().m11();
  const double to = std::clamp(now * factor, 0.05, 4.0);
  scale(to / now, to / now);
}

void TGraphView::ResetZoom() { setTransform(QTransform()); }

void TGraphView::wheelEvent(QWheelEvent* event) {
  // The wheel zooms about the mouse; with Shift or Alt it scrolls.
  if ((event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier)) != 0) {
    QGraphicsView::wheelEvent(event);
    return;
  }
  // A delta of 120 zooms by 1.0015^120, about 1.2; scrolling back by the same delta undoes it.
  const int steps = event->angleDelta().y();
  if (steps != 0) ZoomBy(std::pow(1.0015, steps));
  event->accept();
}

void TGraphView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
      ZoomBy(1.25);
      return;
    case Qt::Key_Minus:
      ZoomBy(0.8);
      return;
    case Qt::Key_0:
      ResetZoom();
      return;
    default:
      QGraphicsView::keyPressEvent(event);
  }
}

// Recorded so the release can tell a click from a hand drag.
void TGraphView::mousePressEvent(QMouseEvent* event) {
  pressedAt_ = event->position().toPoint();
  QGraphicsView::mousePressEvent(event);
}

void TGraphView::mouseReleaseEvent(QMouseEvent* event) {
  QGraphicsView::mouseReleaseEvent(event);
  // A click, not a drag: the line under the mouse.
  if (event->button() != Qt::LeftButton ||
      (event->position().toPoint() - pressedAt_).manhattanLength() > 4)
    return;
  const QPointF at = mapToScene(event->position().toPoint());
  for (BlockItem* item : items_) {
    if (!item->sceneBoundingRect().contains(at)) continue;
    const int line = item->LineAt(item->mapFromScene(at));
    if (line < 0) return;
    std::uint64_t address = AddressAt(item->Block(), line);
    // A label line stands for the instruction after it.
    for (std::size_t i = static_cast<std::size_t>(line);
         address == 0 && i < item->Block().Addresses.size(); ++i)
      address = item->Block().Addresses[i];
    if (address == 0) return;
    SelectAddress(address);
    if (OnLineClicked) OnLineClicked(address);
    return;
  }
}

void TGraphView::resizeEvent(QResizeEvent* event) {
  QGraphicsView::resizeEvent(event);
  PlaceOverlay();
}

// The message sits along the viewport's top, the busy bar under it across the middle half; both
// are raised over the viewport.
void TGraphView::PlaceOverlay() {
  const QRect area = viewport()->geometry();
  message_->setGeometry(area.left() + 10, area.top() + 10, area.width() - 20, 60);
  busy_->setGeometry(area.left() + area.width() / 4, area.top() + 70, area.width() / 2, 14);
  message_->raise();
  busy_->raise();
}

bool TGraphView::ExportPng(const QString& fileName) const {
  if (items_.empty()) return false;
  const QRectF area = scene_->itemsBoundingRect().adjusted(-10, -10, 10, 10);
  // Big drawings are scaled down to what an image can hold.
  const double scale = std::min(1.0, 16000.0 / std::max(area.width(), area.height()));
  QImage image((area.size() * scale).toSize().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  scene_->render(&p, QRectF(QPointF(0, 0), area.size() * scale), area);
  p.end();
  return image.save(fileName, "PNG");
}

// Writes the SVG by hand from layout_ and sizes_, in the scene's coordinates, with the viewBox
// starting at -20 like the scene rect. Edges come first so the boxes cover them, as the blocks' z
// value of 1 does on screen. The selected line's highlight is not drawn.
bool TGraphView::ExportSvg(const QString& fileName) const {
  if (items_.empty()) return false;
  QFile file(fileName);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  QTextStream out(&file);
  out.setEncoding(QStringConverter::Utf8);
  const QSizeF size = layout_.Size + QSizeF(40, 40);
  const QFontMetricsF metrics(CodeFont());
  const double line = metrics.lineSpacing();
  auto n = [](double v) { return QString::number(v, 'f', 1); };
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << n(size.width()) << "\" height=\""
      << n(size.height()) << "\" viewBox=\"-20 -20 " << n(size.width()) << ' ' << n(size.height())
      << "\">\n<rect x=\"-20\" y=\"-20\" width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  for (std::size_t i = 0; i < graph_.Edges.size() && i < layout_.Splines.size(); ++i) {
    const std::vector<QPointF>& points = layout_.Splines[i];
    if (points.empty()) continue;
    const QString colour = EdgeColour(graph_.Edges[i].Kind).name();
    out << "<path fill=\"none\" stroke=\"" << colour << "\" d=\"M" << n(points[0].x()) << ','
        << n(points[0].y());
    std::size_t j = 1;
    for (; j + 2 < points.size(); j += 3)
      out << " C" << n(points[j].x()) << ',' << n(points[j].y()) << ' ' << n(points[j + 1].x())
          << ',' << n(points[j + 1].y()) << ' ' << n(points[j + 2].x()) << ','
          << n(points[j + 2].y());
    for (; j < points.size(); ++j) out << " L" << n(points[j].x()) << ',' << n(points[j].y());
    out << "\"/>\n";
    if (layout_.ArrowHeads[i]) {
      const QPolygonF head = ArrowHead(points.back(), *layout_.ArrowHeads[i]);
      out << "<polygon fill=\"" << colour << "\" points=\"";
      for (const QPointF& p : head) out << n(p.x()) << ',' << n(p.y()) << ' ';
      out << "\"/>\n";
    }
  }
  for (std::size_t i = 0; i < graph_.Blocks.size() && i < layout_.Centers.size(); ++i) {
    const QRectF r(layout_.Centers[i] - QPointF(sizes_[i].width() / 2, sizes_[i].height() / 2),
                   sizes_[i]);
    out << "<rect x=\"" << n(r.x()) << "\" y=\"" << n(r.y()) << "\" width=\"" << n(r.width())
        << "\" height=\"" << n(r.height()) << "\" fill=\"white\" stroke=\"" << kBlockBorder.name()
        << "\"/>\n";
    const TFlowBlock& block = graph_.Blocks[i];
    for (qsizetype k = 0; k < block.Lines.size(); ++k) {
      // SVG places text by its baseline, so the ascent is added to the line's top.
      const double y = r.y() + kPadding + line * static_cast<double>(k) + metrics.ascent();
      const bool label = AddressAt(block, k) == 0;
      out << "<text x=\"" << n(r.x() + kPadding) << "\" y=\"" << n(y)
          << "\" font-family=\"Courier New, monospace\" font-size=\"11px\" xml:space=\"preserve\""
          << (label ? " fill=\"#0080ff\"" : "") << '>'
          << XmlText(Shortened(block.Lines[k])) << "</text>\n";
    }
  }
  out << "</svg>\n";
  out.flush();
  // Checked after the flush, so a failed write shows up as false.
  return file.error() == QFileDevice::NoError;
}

}  // namespace vv
