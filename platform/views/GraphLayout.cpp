/*
 * Runs Graphviz's dot on plain block sizes and edges, converts its answer to top-down pixel
 * coordinates, and runs such layouts on one worker thread. LayOutGraph checks the caps, holds one
 * process-wide lock for the whole layout, builds a cgraph graph with bounded iteration limits and
 * copies out centres, one spline per input edge and arrow tips. TGraphLayouter keeps a single
 * pending request under its mutex; each Request raises latest_, and an answer whose id no longer
 * equals latest_ is dropped, first on the worker and again on the owner's thread.
 */
#include "platform/views/GraphLayout.h"

#include <graphviz/cgraph.h>
#include <graphviz/gvc.h>

#include <QMetaObject>
#include <QPointer>
#include <cstdio>
#include <string>

namespace vv {

namespace {

// Graphviz's context and every layout, one at a time: the library keeps
// global state.
std::mutex& GraphvizLock() {
  // One lock for the whole process, created on first use.
  static std::mutex lock;
  return lock;
}

GVC_t* Context() {
  // Created on the first call and kept for the life of the process; if it comes back null, every
  // layout fails with an error.
  static GVC_t* context = [] {
    agseterr(AGMAX);  // its warnings would go to standard error
    return gvContext();
  }();
  return context;
}

// Graphviz counts in points, 72 an inch; we take a pixel for a point.
std::string Inches(double pixels) {
  // Example: 144 pixels gives "2.0000" inches.
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", pixels / 72.0);
  return text;
}

// Lets literals and std::string buffers go to cgraph calls that take a non-const char*.
char* C(const char* text) { return const_cast<char*>(text); }

}  // namespace

TGraphLayoutResult LayOutGraph(const TGraphLayoutInput& input) {
  TGraphLayoutResult result;
  if (input.Sizes.empty()) {
    result.Error = "no blocks";
    return result;
  }
  if (input.Sizes.size() > kMaxGraphBlocks || input.Edges.size() > kMaxGraphEdges) {
    result.Error = "too many blocks or edges";
    return result;
  }
  // Held to the end of the function, across gvLayout and the copying of its results.
  const std::lock_guard<std::mutex> hold(GraphvizLock());
  GVC_t* gvc = Context();
  if (gvc == nullptr) {
    result.Error = "no Graphviz context";
    return result;
  }
  Agraph_t* g = agopen(C("function"), Agdirected, nullptr);
  // Bounded work: network simplex and crossing minimisation stop early on
  // big graphs rather than run for minutes.
  agattr(g, AGRAPH, C("nslimit"), C("4"));
  agattr(g, AGRAPH, C("nslimit1"), C("4"));
  agattr(g, AGRAPH, C("mclimit"), C("0.5"));
  agattr(g, AGRAPH, C("searchsize"), C("20"));
  agattr(g, AGRAPH, C("nodesep"), C("0.3"));
  agattr(g, AGRAPH, C("ranksep"), C("0.4"));
  agattr(g, AGNODE, C("shape"), C("box"));
  agattr(g, AGNODE, C("fixedsize"), C("true"));
  agattr(g, AGNODE, C("label"), C(""));
  // Defaults of one inch; each node's own size is set through these symbols below.
  Agsym_t* width = agattr(g, AGNODE, C("width"), C("1"));
  Agsym_t* height = agattr(g, AGNODE, C("height"), C("1"));
  std::vector<Agnode_t*> nodes;
  nodes.reserve(input.Sizes.size());
  for (std::size_t i = 0; i < input.Sizes.size(); ++i) {
    // Names b0, b1, … are unique, so each block index gets its own node.
    Agnode_t* n = agnode(g, C(("b" + std::to_string(i)).c_str()), 1);
    // A box smaller than 8 pixels on a side is laid out as 8.
    agxset(n, width, C(Inches(std::max(input.Sizes[i].width(), 8.0)).c_str()));
    agxset(n, height, C(Inches(std::max(input.Sizes[i].height(), 8.0)).c_str()));
    nodes.push_back(n);
  }
  std::vector<Agedge_t*> edges;
  edges.reserve(input.Edges.size());
  for (std::size_t i = 0; i < input.Edges.size(); ++i) {
    const TGraphEdge& e = input.Edges[i];
    // An edge naming a missing block keeps a null slot, so the result still has one spline and one
    // arrow entry per input edge, both empty for this one.
    if (e.From >= nodes.size() || e.To >= nodes.size()) {
      edges.push_back(nullptr);
      continue;
    }
    // Each edge gets its own name e0, e1, …, so two edges between the same blocks stay separate in
    // this directed graph.
    edges.push_back(agedge(g, nodes[e.From], nodes[e.To], C(("e" + std::to_string(i)).c_str()), 1));
  }
  if (gvLayout(gvc, g, "dot") != 0) {
    agclose(g);
    result.Error = "the dot layout is not available";
    return result;
  }
  // Graphviz's y grows upwards; ours downwards.
  const boxf bb = GD_bb(g);
  const double top = bb.UR.y;
  // Shifts x so the box's left edge is 0 and mirrors y so its top is 0: with a box from (10, 0) to
  // (210, 300), the point (110, 250) becomes (100, 50).
  auto flip = [top, &bb](pointf p) { return QPointF(p.x - bb.LL.x, top - p.y); };
  result.Size = QSizeF(bb.UR.x - bb.LL.x, bb.UR.y - bb.LL.y);
  for (Agnode_t* n : nodes) result.Centers.push_back(flip(ND_coord(n)));
  for (Agedge_t* e : edges) {
    std::vector<QPointF> points;
    std::optional<QPointF> arrow;
    // Only the first Bézier of an edge is used; an edge without one gets no points and no arrow.
    if (e != nullptr && ED_spl(e) != nullptr && ED_spl(e)->size > 0) {
      const bezier& b = ED_spl(e)->list[0];
      for (int i = 0; i < b.size; ++i) points.push_back(flip(b.list[i]));
      if (b.eflag) arrow = flip(b.ep);
    }
    result.Splines.push_back(std::move(points));
    result.ArrowHeads.push_back(arrow);
  }
  // The layout's data is freed before the graph that holds it is closed.
  gvFreeLayout(gvc, g);
  agclose(g);
  result.Ok = true;
  return result;
}

TGraphLayouter::TGraphLayouter(QObject* parent) : QObject(parent) {
  // The thread starts at once and waits in Run for a request or the stop flag.
  thread_ = std::thread([this] { Run(); });
}

TGraphLayouter::~TGraphLayouter() {
  {
    // Stop and drop the queued request under the lock, so Run sees both once it wakes.
    const std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
    pending_.reset();
  }
  wake_.notify_all();
  // A layout under way is bounded; it ends and its answer is dropped.
  thread_.join();
}

std::uint64_t TGraphLayouter::Request(
    TGraphLayoutInput input, std::function<void(std::uint64_t, const TGraphLayoutResult&)> done) {
  std::uint64_t id;
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    // Ids start at 1, and each request supersedes every earlier one, whether queued or running.
    id = ++latest_;
    pending_ = std::move(input);
    pendingId_ = id;
    // A request not yet taken is replaced whole, input and callback together.
    done_ = std::move(done);
  }
  wake_.notify_all();
  return id;
}

void TGraphLayouter::Cancel() {
  const std::lock_guard<std::mutex> hold(mutex_);
  // Raising latest_ without a new request makes the running layout's answer, and any already
  // posted to the owner, stale. The callback stays stored but is not called for them.
  ++latest_;
  pending_.reset();
}

bool TGraphLayouter::Busy() const {
  const std::lock_guard<std::mutex> hold(mutex_);
  return running_ || pending_.has_value();
}

void TGraphLayouter::Run() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    wake_.wait(hold, [this] { return stop_ || pending_.has_value(); });
    if (stop_) return;
    // Moving the input out empties the slot, so a Request made during this layout queues the next
    // one instead of being lost.
    TGraphLayoutInput input = std::move(*pending_);
    pending_.reset();
    const std::uint64_t id = pendingId_;
    auto done = done_;
    running_ = true;
    // Unlocked during the layout, so Request, Cancel and Busy do not wait on Graphviz.
    hold.unlock();
    TGraphLayoutResult result = LayOutGraph(input);
    hold.lock();
    running_ = false;
    // A stop during the layout discards its result.
    if (stop_) return;
    if (id != latest_ || !done) continue;  // a newer request replaced it
    // Answered on the owner's thread; dropped there too if by then a newer
    // request came.
    QMetaObject::invokeMethod(
        this,
        [this, id, done = std::move(done), result = std::move(result)] {
          // Checked again on delivery, since Request or Cancel may have run after the answer was
          // posted.
          bool current;
          {
            const std::lock_guard<std::mutex> again(mutex_);
            current = id == latest_;
          }
          if (current) done(id, result);
        },
        Qt::QueuedConnection);
  }
}

}  // namespace vv
