#pragma once
// The output of many items, made by a pool of workers and written by one
// consumer in item order while it is being made. A worker hands its item's
// text over in chunks; the consumer writes the chunks of the item in turn as
// they arrive, so one item's output is never held whole. A worker ahead of
// the consumer stops when its item's untaken chunks pass a cap and goes on
// once the consumer has reached the item, and workers take only items near
// the consumer's: memory stays bounded by the workers and the cap, however
// much a single item writes.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "inspect/OrderedWork.h"

namespace vv {

class StreamedWork {
 public:
  // Where a worker puts its item's text. Put may wait for the consumer;
  // when the consumer has given up it raises, ending the worker's item.
  class Sink {
   public:
    virtual void Put(std::string&& chunk) = 0;

   protected:
    ~Sink() = default;
  };
  using Maker = std::function<void(std::size_t index, Sink& sink)>;
  using Writer = std::function<void(std::string_view chunk)>;

  // `workers` 0 means one per core; 1 makes every item on the consumer's
  // own thread, writing straight through. `cap` is the untaken text one
  // item may hold. `newMaker` is called once per worker, on its thread.
  StreamedWork(std::size_t count, unsigned workers, std::size_t cap,
               std::function<Maker()> newMaker)
      : count_(count), cap_(std::max<std::size_t>(1, cap)), newMaker_(std::move(newMaker)) {
    workers = WorkerCount(workers, count);
    if (workers <= 1) return;
    // Each worker may finish one item while the consumer writes another.
    slots_.resize(2 * std::size_t{workers});
    threads_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
  }

  ~StreamedWork() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  StreamedWork(const StreamedWork&) = delete;
  StreamedWork& operator=(const StreamedWork&) = delete;

  // Writes item i's text as it is made and returns once the item is done;
  // i goes 0, 1, 2, ... What the maker raised is raised here.
  void Drain(std::size_t i, const Writer& write) {
    if (threads_.empty()) {
      if (!inlineMaker_) inlineMaker_ = newMaker_();
      Direct direct{write};
      inlineMaker_(i, direct);
      return;
    }
    Slot& slot = slots_[i % slots_.size()];
    for (;;) {
      std::deque<std::string> chunks;
      bool done = false;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !slot.chunks.empty() || slot.done || error_; });
        if (slot.chunks.empty() && !slot.done) std::rethrow_exception(error_);
        chunks.swap(slot.chunks);
        slot.bytes = 0;
        done = slot.done;
        if (done) {
          // The slot is free for the item that many places further on.
          slot.done = false;
          taken_ = i + 1;
        }
      }
      changed_.notify_all();
      for (const std::string& chunk : chunks) write(chunk);
      if (done) return;
    }
  }

 private:
  struct Slot {
    std::deque<std::string> chunks;
    std::size_t bytes = 0;  // of the chunks not taken yet
    bool done = false;
  };

  struct Stopped {};

  struct Direct final : Sink {
    explicit Direct(const Writer& write) : write_(write) {}
    void Put(std::string&& chunk) override { write_(chunk); }
    const Writer& write_;
  };

  struct Queued final : Sink {
    Queued(StreamedWork& work, std::size_t index) : work_(work), index_(index) {}
    void Put(std::string&& chunk) override {
      if (chunk.empty()) return;
      std::unique_lock lock(work_.mutex_);
      Slot& slot = work_.slots_[index_ % work_.slots_.size()];
      work_.changed_.wait(lock, [&] { return work_.stop_ || slot.bytes < work_.cap_; });
      if (work_.stop_) throw Stopped{};
      slot.bytes += chunk.size();
      slot.chunks.push_back(std::move(chunk));
      lock.unlock();
      work_.changed_.notify_all();
    }
    StreamedWork& work_;
    std::size_t index_;
  };

  void Work() {
    Maker make;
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
        Queued sink(*this, i);
        make(i, sink);
      } catch (const Stopped&) {
        return;
      } catch (...) {
        std::lock_guard lock(mutex_);
        if (!error_) error_ = std::current_exception();
        stop_ = true;
        changed_.notify_all();
        return;
      }
      {
        std::lock_guard lock(mutex_);
        slots_[i % slots_.size()].done = true;
      }
      changed_.notify_all();
    }
  }

  std::size_t count_;
  std::size_t cap_;
  std::function<Maker()> newMaker_;
  Maker inlineMaker_;
  std::vector<Slot> slots_;  // item i lives in slot i % size while in flight
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;   // the next item a worker takes
  std::size_t taken_ = 0;  // items the consumer has written whole
  bool stop_ = false;
  std::exception_ptr error_;
  std::vector<std::thread> threads_;
};

}  // namespace vv
