#pragma once
// The listing report: for every export of one module, its name, its listing
// and an empty line, in the ANSI code page with CR LF line ends.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

#include "inspect/Lister.h"
#include "inspect/ModuleTree.h"

namespace vv {

class Process;

// A file could not be created, written or closed. The message is UTF-8.
class EInOutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A report stopped on purpose (the user cancelled it): raised by a progress
// callback, it ends the save like any failure, so the old file stays as it
// was, and callers show no error for it.
class EAbort : public std::runtime_error {
 public:
  EAbort() : std::runtime_error("operation aborted") {}
};

// Called after each export: how many are written, out of how many. It may
// raise EAbort to stop the report.
using ReportProgress = std::function<void(std::uint32_t Done, std::uint32_t Total)>;

// A report stops after this many lines with a last line that says so: a
// hostile name table can point a million names at one long function, and no
// real library's report comes near it (libstdc++'s has 1.7 million lines).
inline constexpr std::uint64_t kMaxReportLines = 1u << 24;

// Writes the report of the exports under ModuleNode to `out`. `name` is
// what error messages call the destination. The listings are made by
// `Workers` threads (0: one per core) over `process` and written
// in order: the bytes are those of a single thread's report. With Annotate
// the lines that name a known address say what is there (see TLister).
// Form chooses the listings' form (the whole form: each export's whole
// function, see TLister). Module is the listed library's handle: once
// everything is listed, a report whose library file changed since it was loaded (truncated,
// rewritten) raises EInOutError naming it rather than pass for the file's
// report (0: no check).
void WriteAsmReport(const Process& process, std::FILE* out, const std::u16string& name,
                    const TModuleTree& ModuleTree, PVirtualNode ModuleNode, bool WithOpcode,
                    const ReportProgress& Progress = {}, std::uint64_t MaxLines = kMaxReportLines,
                    unsigned Workers = 0, bool Annotate = false, std::uint64_t Module = 0,
                    ListingForm Form = ListingForm::Part);

// Writes the report of FSelectNode's exports to FileName; does nothing when
// FSelectNode is null. The report is written beside the target and renamed
// over it once complete, so a failure (a changed library file among them,
// see WriteAsmReport) leaves an existing file as it was; where no file can
// be made beside it, or it has other names (hard links), it is written in
// place and is lost once the report's first megabyte reaches it (see
// PendingFile). Raises EInOutError when the file cannot be written.
void SaveAsmCode(const Process& process, const TModuleTree& ModuleTree, PVirtualNode FSelectNode,
                 const std::u16string& FileName, bool WithOpcode,
                 const ReportProgress& Progress = {}, bool Annotate = false,
                 std::uint64_t Module = 0, unsigned Workers = 0,
                 ListingForm Form = ListingForm::Part);

}  // namespace vv
