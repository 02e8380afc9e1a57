#include "inspect/ReportWorkers.h"

#include <memory>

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
                             bool withOpcode, unsigned workers, bool annotate)
    : OrderedWork<ReportPart>(
          items.size(), workers, kAheadPerWorker, [&process, &items, withOpcode, annotate] {
            auto lister = std::make_shared<const TLister>(process, annotate);
            return [lister, &items, withOpcode](std::size_t i, ReportPart& part) {
              FormatReportPart(*lister, items[i], withOpcode, part);
            };
          }) {}

}  // namespace vv
