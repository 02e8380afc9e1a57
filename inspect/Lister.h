#pragma once
// The listing of one export: its instructions, one line each, up to and
// including the first return. A lister owns the decoders for the code of
// its process's modules (x64 and ARM64 in one 64-bit process: each module's
// code is decoded as its format says), made when first needed, and reads
// the process without changing it, so each thread that lists owns a lister
// of its own over one process.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "inspect/Disasm.h"
#include "inspect/PublicUnit.h"

namespace vv {

class InstructionSet;
class Process;
struct PeFormat;

class TLister {
 public:
  // With `Annotate`, instruction lines that name a known address end with
  // " ; " and what is there (an import, an export, a string).
  explicit TLister(const Process& process, bool Annotate = false);
  ~TLister();
  TLister(const TLister&) = delete;
  TLister& operator=(const TLister&) = delete;

  // Decodes the instruction at record.EIP with Disasm's contract.
  int Decode(DISASM& record) const;

  // Appends the listing of the code at Address (see DisasmFunction).
  void List(std::uint64_t Address, TStrings& Lines, bool WithOpcode,
            std::size_t MaxLines = kMaxListingLines) const;
  // The same lines as a report holds them: in the code page, each ended by
  // CR LF, appended to Out. Returns how many lines were appended.
  std::uint64_t ListReportLines(std::uint64_t Address, std::string& Out, bool WithOpcode) const;

 private:
  template <class Sink>
  void Walk(std::uint64_t Address, bool WithOpcode, std::size_t MaxLines, Sink& sink) const;

  // The decoder for the code at `address`.
  const InstructionSet& SetAt(std::uint64_t address) const;

  const Process& process_;
  // One per format met so far (at most the two of a 64-bit process).
  mutable std::vector<std::pair<const PeFormat*, std::unique_ptr<InstructionSet>>> sets_;
  bool annotate_;
};

}  // namespace vv
