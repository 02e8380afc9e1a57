#pragma once
// The parts of a report, one per export: its name line, its listing and the
// empty line after it, in the code page with CR LF ends, made by workers
// with a lister each over one process (which no worker changes), so that
// the writer only writes them in order and is the only one to report
// progress. Workers take exports a batch at a time: most listings are a
// few dozen instructions, and handing them over one by one would cost more
// than making them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/Lister.h"
#include "inspect/OrderedWork.h"

namespace vv {

class Process;

struct ReportItem {
  const std::u16string* Name;
  std::uint64_t Address;
};

// One export's part: its bytes and how many lines they hold.
struct ReportPart {
  std::string_view Bytes;
  std::uint64_t Lines = 0;
};

// Consecutive exports' parts, made together.
struct ReportBatch {
  std::string Bytes;
  std::vector<std::size_t> Ends;  // where each export's part ends in Bytes
  std::vector<std::uint64_t> Lines;
};

// Appends the report's part for one export to `batch`.
void FormatReportPart(const TLister& lister, const ReportItem& item, bool withOpcode,
                      ReportBatch& batch);

class ReportWorkers {
 public:
  // `workers` 0 means one per core.
  ReportWorkers(const Process& process, const std::vector<ReportItem>& items, bool withOpcode,
                unsigned workers, bool annotate = false, ListingForm form = ListingForm::Part);

  // The part of export i, waiting for it; i goes 0, 1, 2, ... It stays valid
  // until the next call.
  ReportPart Take(std::size_t i);

 private:
  OrderedWork<ReportBatch> work_;
  const ReportBatch* batch_ = nullptr;
  std::size_t batchIndex_ = 0;
};

}  // namespace vv
