#pragma once
// The listing the code view shows, kept in its parts: the view lays each
// line out in columns (address in the gutter, text, what it names, bytes),
// while copies keep the line as the listing and the report write it. Also
// where a search finds its text or bytes.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>
#include <vector>

#include "inspect/PublicUnit.h"
#include "platform/views/CodeEditor.h"

namespace vv {

// One line of a listing in its parts. Report is the line as the listing and
// the report write it.
struct TListingLine {
  std::uint64_t Address = 0;  // the instruction's; 0 on a comment line
  std::u16string Report;
  std::u16string Text;        // the instruction's text, or the whole comment
  std::u16string Hex;         // its bytes, whether the line shows them or not
  bool HexShown = false;      // whether the line carries its bytes
  std::u16string Target;      // what it names, when annotated

  bool IsInstruction() const { return Address != 0; }
};

// The lines of a listing in their parts, from the listing as shown
// (`shown`, the report's lines), the same listing with the bytes
// (`withBytes`, for the find bar's bytes) and each line's instruction
// address (0: a line of no instruction: a comment, a label). The three are
// one walk's lines, line for line. `prefix` characters (the whole form's
// address and two spaces) lead each instruction line.
std::vector<TListingLine> ListingLines(const TStrings& shown, const TStrings& withBytes,
                                       const std::vector<std::uint64_t>& addresses,
                                       std::size_t prefix);

class TListingDocument {
 public:
  void Set(std::vector<TListingLine> lines) { lines_ = std::move(lines); }
  void Clear() { lines_.clear(); }
  const std::vector<TListingLine>& Lines() const { return lines_; }
  bool Empty() const { return lines_.empty(); }

  // The lines as the view shows them: columns separated by tabs, the
  // targets' C++ names readable when asked.
  QStringList DisplayLines(bool readableTargets) const;
  std::vector<std::uint64_t> Addresses() const;
  // Lines first..last as the report writes them, one a line.
  QString ReportText(int first, int last) const;

  // Where `query` is: in the shown text, any case; or, with `bytes`, the
  // bytes its hexadecimal digits spell (spaces allowed), in one instruction.
  // At most kMaxMatches.
  static constexpr std::size_t kMaxMatches = 100000;
  std::vector<TSynEdit::Match> Find(const QString& query, bool bytes,
                                    const QStringList& display) const;

 private:
  std::vector<TListingLine> lines_;
};

// "module!name" with the name's readable C++ form when it has one; other
// targets (strings, plain names) as they are.
std::u16string ReadableTarget(const std::u16string& target);

}  // namespace vv
