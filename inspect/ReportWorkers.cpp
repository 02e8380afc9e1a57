#include "inspect/ReportWorkers.h"

#include <memory>

#include "platform/text/AnsiCodePage.h"
#include "platform/text/Escape.h"

namespace vv {

namespace {

// Exports a worker takes at once. What is made ahead of the writer is
// bounded by its bytes: a few listings that run to the line ceiling (a
// third of a library's instructions, in some) then hold up one worker
// while the others go on, rather than every worker waiting for them; a
// hostile library of such listings stays a few tens of MB.
constexpr std::size_t kBatch = 16;
constexpr AheadLimits kAhead{4096, 12 << 20};

}  // namespace

void FormatReportPart(const TLister& lister, const ReportItem& item, bool withOpcode,
                      ReportBatch& batch) {
  // A line break inside a name would start a line of its own; a name
  // without one (all but hostile ones) goes in without a copy.
  const std::u16string& name = *item.Name;
  if (HoldsLineBreak(name))
    AppendUnicodeToAnsi(EscapeLineBreaks(name), batch.Bytes);
  else
    AppendUnicodeToAnsi(name, batch.Bytes);
  batch.Bytes += "\r\n";
  const std::uint64_t lines = lister.ListReportLines(item.Address, batch.Bytes, withOpcode) + 2;
  batch.Bytes += "\r\n";
  batch.Ends.push_back(batch.Bytes.size());
  batch.Lines.push_back(lines);
}

ReportWorkers::ReportWorkers(const Process& process, const std::vector<ReportItem>& items,
                             bool withOpcode, unsigned workers, bool annotate, ListingForm form)
    : work_((items.size() + kBatch - 1) / kBatch, workers, kAhead,
            [](const ReportBatch& batch) { return batch.Bytes.size(); },
            [&process, &items, withOpcode, annotate, form] {
              auto lister = std::make_shared<const TLister>(process, annotate, form);
              return [lister, &items, withOpcode](std::size_t b, ReportBatch& batch) {
                batch.Bytes.clear();
                batch.Ends.clear();
                batch.Lines.clear();
                batch.Ends.reserve(kBatch);
                batch.Lines.reserve(kBatch);
                const std::size_t end = std::min(items.size(), (b + 1) * kBatch);
                for (std::size_t i = b * kBatch; i < end; ++i)
                  FormatReportPart(*lister, items[i], withOpcode, batch);
              };
            }) {}

ReportPart ReportWorkers::Take(std::size_t i) {
  const std::size_t b = i / kBatch;
  if (batch_ == nullptr || b != batchIndex_) {
    batch_ = &work_.Take(b);
    batchIndex_ = b;
  }
  const std::size_t k = i % kBatch;
  const std::size_t begin = k == 0 ? 0 : batch_->Ends[k - 1];
  return ReportPart{std::string_view(batch_->Bytes).substr(begin, batch_->Ends[k] - begin),
                    batch_->Lines[k]};
}

}  // namespace vv
