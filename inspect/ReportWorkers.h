#pragma once
// The parts of a report, one per export: its name line, its listing and the
// empty line after it, in the code page with CR LF ends, made by workers
// with a lister each over one process (which no worker changes), so that
// the writer only writes them in order and is the only one to report
// progress.

#include <cstdint>
#include <string>
#include <vector>

#include "inspect/Lister.h"
#include "inspect/OrderedWork.h"

namespace vv {

class Process;

struct ReportItem {
  const std::u16string* Name;
  std::uint64_t Address;
};

struct ReportPart {
  std::string Bytes;
  std::uint64_t Lines = 0;
};

// Makes the report's part for one export.
void FormatReportPart(const TLister& lister, const ReportItem& item, bool withOpcode,
                      ReportPart& part);

// `workers` 0 means one per core.
class ReportWorkers : public OrderedWork<ReportPart> {
 public:
  ReportWorkers(const Process& process, const std::vector<ReportItem>& items, bool withOpcode,
                unsigned workers, bool annotate = false);
};

}  // namespace vv
