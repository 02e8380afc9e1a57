#include "inspect/ReportWorkers.h"

#include <algorithm>

#include "platform/text/AnsiCodePage.h"
#include "platform/text/Escape.h"

namespace vv {

namespace {

// Exports made ahead of the writer, per worker: enough to keep every core
// busy, few enough that a hostile library of long listings stays small.
constexpr std::size_t kAheadPerWorker = 8;

}  // namespace

void FormatReportPart(const TLister& lister, const ReportItem& item, bool withOpcode,
                      ReportPart& part) {
  part.Bytes.clear();
  // A line break inside a name would start a line of its own.
  AppendUnicodeToAnsi(EscapeLineBreaks(*item.Name), part.Bytes);
  part.Bytes += "\r\n";
  part.Lines = lister.ListReportLines(item.Address, part.Bytes, withOpcode) + 2;
  part.Bytes += "\r\n";
}

ReportWorkers::ReportWorkers(const Process& process, const std::vector<ReportItem>& items,
                             bool withOpcode, unsigned workers)
    : process_(process), items_(items), withOpcode_(withOpcode) {
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  workers =
      static_cast<unsigned>(std::min<std::size_t>(workers, std::max<std::size_t>(1, items.size())));
  if (workers <= 1) {
    slots_.resize(1);
    inline_ = std::make_unique<TLister>(process);
    return;
  }
  slots_.resize(kAheadPerWorker * workers);
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
}

ReportWorkers::~ReportWorkers() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void ReportWorkers::Work() {
  const TLister lister(process_);
  ReportPart part;
  for (;;) {
    std::size_t i = 0;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(
          lock, [&] { return stop_ || next_ >= items_.size() || next_ < taken_ + slots_.size(); });
      if (stop_ || next_ >= items_.size()) return;
      i = next_++;
    }
    try {
      FormatReportPart(lister, items_[i], withOpcode_, part);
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

const ReportPart& ReportWorkers::Take(std::size_t i) {
  if (inline_) {
    FormatReportPart(*inline_, items_[i], withOpcode_, slots_[0].part);
    return slots_[0].part;
  }
  std::unique_lock lock(mutex_);
  // The writer is done with the item before this one: its slot is free.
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

}  // namespace vv
