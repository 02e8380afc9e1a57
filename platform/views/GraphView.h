#pragma once
// The graph view: a function's basic blocks as boxes holding their lines,
// joined by edges coloured by kind (taken: green, fall-through: red, jump
// table: blue), laid out by Graphviz on a worker thread while the view
// says it is at work. The mouse drags the drawing and its wheel zooms; the
// keys do the same (arrows, +, -, 0). A click on a line of a block raises
// OnLineClicked with its address; SelectAddress marks a line and brings it
// into sight. The drawing can be written as SVG or PNG.

#include <QGraphicsView>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/views/GraphLayout.h"

class QGraphicsScene;
class QLabel;
class QProgressBar;

namespace vv {

struct TFlowBlock {
  QStringList Lines;
  std::vector<std::uint64_t> Addresses;  // per line; 0 for a line of no instruction
};

struct TFlowGraph {
  std::vector<TFlowBlock> Blocks;  // the first is the entry
  std::vector<TGraphEdge> Edges;
};

class TGraphView : public QGraphicsView {
 public:
  explicit TGraphView(QWidget* parent);
  ~TGraphView() override;

  // Shows `graph` once it is laid out; meanwhile the view says so. A graph
  // beyond the layout's caps is not laid out: the view says why.
  void SetGraph(TFlowGraph graph);
  void Clear();
  // Says `text` in place of a drawing.
  void ShowMessage(const QString& text);

  bool LayingOut() const;
  bool HasDrawing() const { return !items_.empty(); }
  QString Message() const;
  int BlockCount() const { return static_cast<int>(graph_.Blocks.size()); }

  // Marks the line of `address` and scrolls it into sight; false when no
  // block holds it.
  bool SelectAddress(std::uint64_t address);
  std::uint64_t SelectedAddress() const { return selected_; }
  // The centre of the line showing `address`, in the scene; for tests.
  std::optional<QPointF> PointOf(std::uint64_t address) const;

  std::function<void(std::uint64_t Address)> OnLineClicked;
  // Raised when a layout is done (or failed), for those who wait for it.
  std::function<void()> OnLaidOut;

  bool ExportSvg(const QString& fileName) const;
  bool ExportPng(const QString& fileName) const;

  void ZoomBy(double factor);
  void ResetZoom();

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class BlockItem;
  void Build(const TGraphLayoutResult& layout);
  void PlaceOverlay();
  QFont CodeFont() const;

  QGraphicsScene* scene_;
  TGraphLayouter* layouter_;
  QLabel* message_;
  QProgressBar* busy_;
  TFlowGraph graph_;
  TGraphLayoutResult layout_;
  std::vector<BlockItem*> items_;
  std::vector<QSizeF> sizes_;
  std::uint64_t selected_ = 0;
  QPoint pressedAt_;
};

}  // namespace vv
