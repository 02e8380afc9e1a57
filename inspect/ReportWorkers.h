#pragma once
// The listings of a report, made by a pool of workers (a lister each over
// one process, which no worker changes) and handed to one writer in the
// report's order. A worker turns an export into the report's own bytes:
// its name line, its listing and the empty line after it, in the code page
// with CR LF ends, so the writer only writes, in order, and is the only one
// to report progress. At most a fixed number of exports are made ahead of
// the writer, so memory stays bounded whatever the library.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "inspect/Lister.h"

namespace vv {

class Process;

struct ReportItem {
  const std::u16string* Name;
  std::uint64_t Address;
};

// One export's part of the report.
struct ReportPart {
  std::string Bytes;
  std::uint64_t Lines = 0;
};

// Appends the report's part for one export.
void FormatReportPart(const TLister& lister, const ReportItem& item, bool withOpcode,
                      ReportPart& part);

class ReportWorkers {
 public:
  // `workers` 0 means one per core; 1 makes every part on the writer's own
  // thread, as a plain loop would.
  ReportWorkers(const Process& process, const std::vector<ReportItem>& items, bool withOpcode,
                unsigned workers);
  ~ReportWorkers();
  ReportWorkers(const ReportWorkers&) = delete;
  ReportWorkers& operator=(const ReportWorkers&) = delete;

  // The part of item i, waiting for it; i goes 0, 1, 2, ... Raises what a
  // worker raised. The part stays valid until the next call.
  const ReportPart& Take(std::size_t i);

 private:
  struct Slot {
    ReportPart part;
    bool ready = false;
  };
  void Work();

  const Process& process_;
  const std::vector<ReportItem>& items_;
  bool withOpcode_;
  std::vector<Slot> slots_;  // item i lives in slot i % size while in flight
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;   // the next item a worker takes
  std::size_t taken_ = 0;  // items the writer has finished with
  bool stop_ = false;
  std::exception_ptr error_;
  std::vector<std::thread> threads_;
  // The writer's own lister when there are no workers.
  std::unique_ptr<TLister> inline_;
};

}  // namespace vv
