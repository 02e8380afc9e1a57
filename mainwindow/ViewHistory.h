#pragma once
// Where the reader was: a view state is a small value taken before each
// move (a selection, a followed branch, a "go to"), and back and forward
// restore it whole.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "inspect/ModuleTree.h"

namespace vv {

struct TViewState {
  PVirtualNode Module = nullptr;  // the current module
  PVirtualNode Export = nullptr;  // the export listed; null for a listing from an address
  std::uint64_t Address = 0;      // where that listing starts
  bool Whole = false;             // the listing form
  int ScrollX = 0, ScrollY = 0;
  int Caret = 0;  // the caret's position in the text
  QString Filter;

  // Whether two states show the same listing (scroll and caret aside).
  bool SameListing(const TViewState& other) const {
    return Export == other.Export && Address == other.Address && Whole == other.Whole;
  }
};

class TViewHistory {
 public:
  // No more than this many steps back are kept.
  static constexpr std::size_t kMaxSteps = 256;

  // A move away from `current`: it can be come back to, and the steps
  // forward are forgotten.
  void Moved(const TViewState& current);
  // Where a step back (forward) leads from `current`, which becomes the
  // step forward (back); nothing when there is no step to take.
  std::optional<TViewState> Back(const TViewState& current);
  std::optional<TViewState> Forward(const TViewState& current);
  bool CanGoBack() const { return !back_.empty(); }
  bool CanGoForward() const { return !forward_.empty(); }

 private:
  std::vector<TViewState> back_, forward_;
};

}  // namespace vv
