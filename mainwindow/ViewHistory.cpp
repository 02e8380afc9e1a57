/*
 * Keeps two stacks of view states: a move pushes onto the back stack and clears the forward one,
 * and each step pops one stack and pushes the current state onto the other.
 */
#include "mainwindow/ViewHistory.h"

namespace vv {

void TViewHistory::Moved(const TViewState& current) {
  back_.push_back(current);
  // A 257th step drops the oldest state, which is at the front.
  if (back_.size() > kMaxSteps) back_.erase(back_.begin());
  forward_.clear();
}

std::optional<TViewState> TViewHistory::Back(const TViewState& current) {
  if (back_.empty()) return std::nullopt;
  TViewState to = back_.back();
  back_.pop_back();
  forward_.push_back(current);
  return to;
}

std::optional<TViewState> TViewHistory::Forward(const TViewState& current) {
  if (forward_.empty()) return std::nullopt;
  TViewState to = forward_.back();
  forward_.pop_back();
  back_.push_back(current);
  return to;
}

}  // namespace vv
