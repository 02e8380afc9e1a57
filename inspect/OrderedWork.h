#pragma once
// Items made by a pool of workers and taken by one consumer in their order.
// Each worker gets its own maker (a decoder, a process: whatever it must not
// share), at most a fixed number of items are made ahead of the consumer,
// so memory stays bounded however many items there are, and what a worker
// raises is raised to the consumer.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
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

template <class Part>
class OrderedWork {
 public:
  using Maker = std::function<void(std::size_t index, Part& part)>;

  // `workers` 0 means one per core; 1 makes every item on the consumer's
  // own thread, as a plain loop would. `newMaker` is called once per worker,
  // on that worker's thread.
  OrderedWork(std::size_t count, unsigned workers, std::size_t aheadPerWorker,
              std::function<Maker()> newMaker)
      : count_(count), newMaker_(std::move(newMaker)) {
    workers = WorkerCount(workers, count);
    if (workers <= 1) {
      slots_.resize(1);
      return;
    }
    slots_.resize(std::max<std::size_t>(1, aheadPerWorker) * workers);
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
      inlineMaker_(i, slots_[0].part);
      return slots_[0].part;
    }
    std::unique_lock lock(mutex_);
    // The consumer is done with the item before this one: its slot is free.
    if (i > 0 && taken_ < i) {
      slots_[(i - 1) % slots_.size()].ready = false;
      taken_ = i;
      changed_.notify_all();
    }
    Slot& slot = slots_[i % slots_.size()];
    changed_.wait(lock, [&] { return slot.ready || error_ != nullptr; });
    if (!slot.ready) std::rethrow_exception(error_);
    return slot.part;
  }

 private:
  struct Slot {
    Part part;
    bool ready = false;
  };

  void Work() {
    Maker make;
    Part part;
    for (;;) {
      std::size_t i = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock,
                      [&] { return stop_ || next_ >= count_ || next_ < taken_ + slots_.size(); });
        if (stop_ || next_ >= count_) return;
        i = next_++;
      }
      try {
        if (!make) make = newMaker_();
        make(i, part);
      } catch (...) {
        std::lock_guard lock(mutex_);
        if (!error_) error_ = std::current_exception();
        stop_ = true;
        changed_.notify_all();
        return;
      }
      {
        std::lock_guard lock(mutex_);
        Slot& slot = slots_[i % slots_.size()];
        std::swap(slot.part, part);
        slot.ready = true;
      }
      changed_.notify_all();
    }
  }

  std::size_t count_;
  std::function<Maker()> newMaker_;
  Maker inlineMaker_;
  std::vector<Slot> slots_;  // item i lives in slot i % size while in flight
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;   // the next item a worker takes
  std::size_t taken_ = 0;  // items the consumer has finished with
  bool stop_ = false;
  std::exception_ptr error_;
  std::vector<std::thread> threads_;
};

}  // namespace vv
