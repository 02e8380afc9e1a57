#pragma once
// The layout of a function's graph by Graphviz's dot (libgvc, libcgraph):
// boxes of given sizes in ranks from the entry down, edges as splines
// around them. Plain data in and out, so a layout runs on a worker thread.
//
// Graphviz keeps global state and is not thread-safe: layouts run one at a
// time, here on one worker thread that takes the newest request and drops
// the ones it replaced. The work of one layout is bounded by the inputs'
// caps and by dot's own iteration limits (nslimit, mclimit).

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vv {

enum class TGraphEdgeKind : std::uint8_t { FallThrough, Taken, Switch };

struct TGraphEdge {
  std::uint32_t From = 0, To = 0;  // block indices
  TGraphEdgeKind Kind = TGraphEdgeKind::FallThrough;
};

struct TGraphLayoutInput {
  std::vector<QSizeF> Sizes;  // each block's box, in pixels
  std::vector<TGraphEdge> Edges;
};

struct TGraphLayoutResult {
  bool Ok = false;
  std::string Error;  // when not Ok
  QSizeF Size;        // of the whole drawing
  std::vector<QPointF> Centers;  // per block, y down
  // Per edge: a cubic B-spline's points (start, then three per segment)
  // and where its arrow points.
  std::vector<std::vector<QPointF>> Splines;
  std::vector<std::optional<QPointF>> ArrowHeads;
};

// The most blocks and edges a layout takes: beyond them a drawing is of
// no use and dot's time grows too long.
inline constexpr std::size_t kMaxGraphBlocks = 2000;
inline constexpr std::size_t kMaxGraphEdges = 6000;

// Lays the graph out on this thread (serialised with every other layout).
TGraphLayoutResult LayOutGraph(const TGraphLayoutInput& input);

// The worker: one thread, one layout at a time, the newest request only.
class TGraphLayouter : public QObject {
 public:
  explicit TGraphLayouter(QObject* parent = nullptr);
  ~TGraphLayouter() override;

  // Lays `input` out; `done` is called on this object's thread with the
  // result, unless a newer request came first. Returns the request's id.
  std::uint64_t Request(TGraphLayoutInput input,
                        std::function<void(std::uint64_t id, const TGraphLayoutResult&)> done);
  // Forgets any request not yet answered.
  void Cancel();
  bool Busy() const;

 private:
  void Run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<TGraphLayoutInput> pending_;
  std::function<void(std::uint64_t, const TGraphLayoutResult&)> done_;
  std::uint64_t latest_ = 0;  // the id of the newest request
  std::uint64_t pendingId_ = 0;
  bool running_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace vv
