#pragma once
// Items made by a pool of workers and taken by one consumer in their order.
// Each worker gets its own maker (a decoder, a process: whatever it must not
// share), what is made ahead of the consumer is bounded (AheadLimits), so
// memory stays bounded however many items there are, and what a worker
// raises is raised to the consumer.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vv {

// The cores this machine has, at least one.
inline unsigned CoreCount() { return std::max(1u, std::thread::hardware_concurrency()); }

// The threads a pool makes `count` items on: `workers` of them (0: one per
// core), never more than there are items.
inline unsigned WorkerCount(unsigned workers, std::size_t count) {
  if (workers == 0) workers = CoreCount();
  return static_cast<unsigned>(std::min<std::size_t>(workers, std::max<std::size_t>(1, count)));
}

// How far the workers may run ahead of the consumer: at most `items` items
// made or being made beyond the one it holds, and no new item begun while
// the parts made and not yet taken weigh `weight` or more. Bounding by
// weight rather than by a count alone lets the other workers go on past one
// item that is slow to make, as far as the memory allows.
struct AheadLimits {
  std::size_t items;
  std::size_t weight;
};

template <class Part>
class OrderedWork {
 public:
  using Maker = std::function<void(std::size_t index, Part& part)>;
  using Weigh = std::function<std::size_t(const Part& part)>;

  // `workers` 0 means one per core; 1 makes every item on the consumer's
  // own thread, as a plain loop would. `newMaker` is called once per worker,
  // on that worker's thread; it fills a part that starts empty.
  OrderedWork(std::size_t count, unsigned workers, AheadLimits ahead, Weigh weigh,
              std::function<Maker()> newMaker)
      : count_(count),
        ahead_{std::max<std::size_t>(1, ahead.items), ahead.weight},
        weigh_(std::move(weigh)),
        newMaker_(std::move(newMaker)) {
    workers = WorkerCount(workers, count);
    if (workers <= 1) return;
    threads_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
  }

  ~OrderedWork() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  OrderedWork(const OrderedWork&) = delete;
  OrderedWork& operator=(const OrderedWork&) = delete;

  // Item i, waiting for it; i goes 0, 1, 2, ... The item stays valid until
  // the next call.
  const Part& Take(std::size_t i) {
    if (threads_.empty()) {
      if (!inlineMaker_) inlineMaker_ = newMaker_();
      inlineMaker_(i, inlinePart_);
      return inlinePart_;
    }
    Part done;  // the item the consumer is finished with, freed outside the lock
    std::unique_lock lock(mutex_);
    if (i > 0 && base_ < i) {
      done = std::move(slots_.front().part);
      weight_ -= slots_.front().weight;
      slots_.pop_front();
      base_ = i;
      changed_.notify_all();
    }
    // Items before the one that failed are still made and taken first.
    const auto failedHere = [&] { return error_ && i >= failed_; };
    changed_.wait(lock,
                  [&] { return (!slots_.empty() && slots_.front().ready) || failedHere(); });
    if (slots_.empty() || !slots_.front().ready) std::rethrow_exception(error_);
    return slots_.front().part;
  }

 private:
  // Item base_ + k lives in slots_[k] from the moment a worker takes it on
  // until the consumer is done with it; a deque keeps the parts in place.
  struct Slot {
    Part part;
    std::size_t weight = 0;
    bool ready = false;
  };

  bool MayBegin() const {
    return next_ < base_ + ahead_.items + 1 && weight_ < ahead_.weight;
  }

  void Work() {
    Maker make;
    for (;;) {
      std::size_t i = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || next_ >= count_ || MayBegin(); });
        if (stop_ || next_ >= count_) return;
        i = next_++;
        slots_.emplace_back();
      }
      Part part;
      try {
        if (!make) make = newMaker_();
        make(i, part);
      } catch (...) {
        std::lock_guard lock(mutex_);
        if (!error_ || i < failed_) {
          error_ = std::current_exception();
          failed_ = i;
        }
        stop_ = true;
        changed_.notify_all();
        return;
      }
      const std::size_t weight = weigh_ ? weigh_(part) : 0;
      {
        std::lock_guard lock(mutex_);
        Slot& slot = slots_[i - base_];
        slot.part = std::move(part);
        slot.weight = weight;
        slot.ready = true;
        weight_ += weight;
      }
      changed_.notify_all();
    }
  }

  std::size_t count_;
  AheadLimits ahead_;
  Weigh weigh_;
  std::function<Maker()> newMaker_;
  Maker inlineMaker_;
  Part inlinePart_;
  std::deque<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;    // the next item a worker takes
  std::size_t base_ = 0;    // the item in slots_.front()
  std::size_t weight_ = 0;  // what the made parts in slots_ weigh
  bool stop_ = false;
  std::exception_ptr error_;
  std::size_t failed_ = 0;  // the item error_ came from
  std::vector<std::thread> threads_;
};

}  // namespace vv
