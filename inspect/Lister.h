#pragma once
// The listing of one export, in one of two forms. The Part's form: its
// instructions, one line each, up to and including the first return. The
// whole form: every instruction of the function once, in address order,
// each line led by its address and two spaces, with a label line where a
// branch lands, a line where the function's code leaves a gap and a line
// for each path that ended early (see FunctionWalker). An export that lies
// in data (a section neither executable nor code) is not decoded in either
// form: a comment line names its section and a line holds its first bytes.
//
// A lister owns the decoders for the code of its process's modules (x64
// and ARM64 in one 64-bit process: each module's code is decoded as its
// format says), made when first needed, and reads the process without
// changing it, so each thread that lists owns a lister of its own over one
// process.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "inspect/Disasm.h"
#include "inspect/PublicUnit.h"

namespace vv {

class FunctionWalker;
class InstructionSet;
class Process;
struct PeFormat;
struct FunctionGraph;

enum class ListingForm : std::uint8_t {
  Part,   // up to the first return, the text alone
  Whole,  // every instruction of the function, with its address
};

class TLister {
 public:
  // With `Annotate`, instruction lines that name a known address end with
  // " ; " and what is there (an import, an export, a string).
  explicit TLister(const Process& process, bool Annotate = false,
                   ListingForm Form = ListingForm::Part);
  ~TLister();
  TLister(const TLister&) = delete;
  TLister& operator=(const TLister&) = delete;

  ListingForm Form() const { return form_; }

  // Decodes the instruction at record.EIP with Disasm's contract.
  int Decode(DISASM& record) const;

  // Appends the listing of the code at Address in the lister's form. With
  // LineAddresses, each line's instruction address is appended there too
  // (0 for a line that is no instruction: a label, a comment), one for
  // each line of Lines.
  void List(std::uint64_t Address, TStrings& Lines, bool WithOpcode,
            std::size_t MaxLines = kMaxListingLines,
            std::vector<std::uint64_t>* LineAddresses = nullptr) const;
  // The same lines as a report holds them: in the code page, each ended by
  // CR LF, appended to Out. Returns how many lines were appended.
  std::uint64_t ListReportLines(std::uint64_t Address, std::string& Out, bool WithOpcode) const;

  // The whole function at Address, as the whole form lists it (with the
  // annotations when the lister makes them).
  void WalkFunction(std::uint64_t Address, FunctionGraph& Graph,
                    std::size_t MaxInstructions = kMaxListingLines) const;

  // Hexadecimal digits of an address in this process: 8 or 16.
  int AddressDigits() const;

 private:
  template <class Sink>
  void Walk(std::uint64_t Address, bool WithOpcode, std::size_t MaxLines, Sink& sink) const;
  template <class Sink>
  void WalkWhole(std::uint64_t Address, bool WithOpcode, std::size_t MaxLines, Sink& sink) const;
  template <class Sink>
  bool ListData(std::uint64_t Address, int digits, Sink& sink) const;

  // The decoder for the code at `address`.
  const InstructionSet& SetAt(std::uint64_t address) const;

  const Process& process_;
  // One per format met so far (at most the two of a 64-bit process).
  mutable std::vector<std::pair<const PeFormat*, std::unique_ptr<InstructionSet>>> sets_;
  bool annotate_;
  ListingForm form_;
  // The whole form's walk and its result, reused from one export to the
  // next (a lister belongs to one thread).
  std::unique_ptr<FunctionWalker> walker_;
  std::unique_ptr<FunctionGraph> graph_;
};

}  // namespace vv
