/*
 * Splits a disassembly report's lines into their parts (address, instruction text, bytes, target)
 * so the view can lay them out in tab-separated columns, while copies still use each report line
 * unchanged. ListingLines builds the parts from two matching walks of one listing, one without
 * bytes and one with them, plus the address list. SplitReportLine splits one line once its address
 * prefix is cut off. TListingDocument holds the result: DisplayLines and Addresses feed the view,
 * ReportText serves copies, and Find searches the shown text or the instructions' bytes, mapping a
 * byte hit back onto the shown bytes column.
 */
#include "mainwindow/ListingDocument.h"

#include <algorithm>

#include "inspect/Demangle.h"
#include "mainwindow/ReadableNames.h"
#include "platform/text/AnsiCodePage.h"
#include "platform/winapi/QtText.h"

namespace vv {

namespace {

// A report line's parts: "text", "text;HEX", "text ; target" or
// "text;HEX ; target". An instruction's text holds no ";".
void SplitReportLine(TListingLine& line) {
  const std::u16string& report = line.Report;
  const std::size_t semicolon = report.find(u';');
  if (semicolon == std::u16string::npos) {
    line.Text = report;
    return;
  }
  // A space on each side of the first semicolon marks a target with no bytes, e.g. "mov eax, 1 ;
  // kernel32!Sleep" gives Text "mov eax, 1" and Target "kernel32!Sleep".
  const bool target = semicolon > 0 && report[semicolon - 1] == u' ' &&
                      semicolon + 1 < report.size() && report[semicolon + 1] == u' ';
  if (target) {
    line.Text = report.substr(0, semicolon - 1);
    line.Target = report.substr(semicolon + 2);
    return;
  }
  // Otherwise the bytes follow the semicolon directly, up to a later " ; " if there is one: "call
  // x;E812 ; foo" gives Text "call x", Hex "E812" and Target "foo".
  line.Text = report.substr(0, semicolon);
  line.HexShown = true;
  const std::size_t named = report.find(u" ; ", semicolon);
  line.Hex = report.substr(semicolon + 1, named == std::u16string::npos
                                              ? std::u16string::npos
                                              : named - semicolon - 1);
  if (named != std::u16string::npos) line.Target = report.substr(named + 3);
}

}  // namespace

std::vector<TListingLine> ListingLines(const TStrings& shown, const TStrings& withBytes,
                                       const std::vector<std::uint64_t>& addresses,
                                       std::size_t prefix) {
  std::vector<TListingLine> lines;
  lines.reserve(shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    TListingLine& line = lines.emplace_back();
    line.Report = shown[i];
    line.Address = i < addresses.size() ? addresses[i] : 0;
    // A line with no address, or one shorter than the prefix, is kept whole as a comment line. Its
    // address is forced to 0 so that IsInstruction stays false.
    if (line.Address == 0 || line.Report.size() < prefix) {
      line.Address = 0;
      line.Text = line.Report;
      continue;
    }
    // The line is parsed in a scratch line, so Report keeps the full line with its address prefix.
    TListingLine parts;
    parts.Report = line.Report.substr(prefix);
    SplitReportLine(parts);
    line.Text = std::move(parts.Text);
    line.Hex = std::move(parts.Hex);
    line.HexShown = parts.HexShown;
    line.Target = std::move(parts.Target);
    // Only the Hex of the with-bytes line is kept. Hex is then filled even when the shown line
    // carries no bytes, while HexShown still comes from the shown line. When withBytes is shorter,
    // or its line is too short, Hex keeps what the shown line had.
    if (i < withBytes.size() && withBytes[i].size() >= prefix) {
      TListingLine bytes;
      bytes.Report = withBytes[i].substr(prefix);
      SplitReportLine(bytes);
      line.Hex = std::move(bytes.Hex);
    }
  }
  return lines;
}

std::u16string ReadableTarget(const std::u16string& target) {
  // Quoted strings are returned as they are. Only the part after the last '!' is demangled,
  // through the ANSI code page, and the module prefix is kept. When demangling yields nothing, the
  // target is returned unchanged.
  if (target.empty() || target.front() == u'"') return target;
  const std::size_t bang = target.rfind(u'!');
  const std::size_t from = bang == std::u16string::npos ? 0 : bang + 1;
  const std::u16string readable = DemangledName(UnicodeToAnsi(target.substr(from)));
  return readable.empty() ? target : target.substr(0, from) + ShortCppName(readable);
}

QStringList TListingDocument::DisplayLines(bool readableTargets) const {
  // Once any line has a target, every instruction line gets a target column, empty when it has
  // none. The bytes therefore always stay in the last tab-separated column.
  const bool anyTarget = std::any_of(lines_.begin(), lines_.end(),
                                     [](const TListingLine& l) { return !l.Target.empty(); });
  QStringList shown;
  shown.reserve(static_cast<qsizetype>(lines_.size()));
  for (const TListingLine& line : lines_) {
    if (!line.IsInstruction()) {
      shown << ToQString(line.Text);
      continue;
    }
    QString text = ToQString(line.Text);
    if (anyTarget) {
      text += QLatin1Char('\t');
      if (!line.Target.empty())
        text += ToQString(readableTargets ? ReadableTarget(line.Target) : line.Target);
    }
    if (line.HexShown) text += QLatin1Char('\t') + ToQString(line.Hex);
    shown << text;
  }
  return shown;
}

std::vector<std::uint64_t> TListingDocument::Addresses() const {
  std::vector<std::uint64_t> addresses;
  addresses.reserve(lines_.size());
  for (const TListingLine& line : lines_) addresses.push_back(line.Address);
  return addresses;
}

QString TListingDocument::ReportText(int first, int last) const {
  QStringList text;
  first = std::max(first, 0);
  last = std::min(last, static_cast<int>(lines_.size()) - 1);
  for (int i = first; i <= last; ++i)
    text << ToQString(lines_[static_cast<std::size_t>(i)].Report);
  return text.join(QLatin1Char('\n'));
}

std::vector<TSynEdit::Match> TListingDocument::Find(const QString& query, bool bytes,
                                                     const QStringList& display) const {
  std::vector<TSynEdit::Match> found;
  if (!bytes) {
    if (query.isEmpty()) return found;
    // Hits are case-insensitive and do not overlap within a line, since the next search starts
    // after the hit. The search stops at kMaxMatches in all. Rows and columns index `display`.
    for (qsizetype i = 0; i < display.size() && found.size() < kMaxMatches; ++i)
      for (qsizetype at = display[i].indexOf(query, 0, Qt::CaseInsensitive);
           at >= 0 && found.size() < kMaxMatches;
           at = display[i].indexOf(query, at + query.size(), Qt::CaseInsensitive))
        found.push_back({static_cast<int>(i), static_cast<int>(at), static_cast<int>(query.size())});
    return found;
  }
  // Spaces are dropped and the digits upper-cased, so "e8 00" becomes "E800". An empty, odd-length
  // or non-hex query finds nothing.
  QString digits = query;
  digits.remove(QLatin1Char(' '));
  digits = digits.toUpper();
  const bool hex = std::all_of(digits.begin(), digits.end(), [](QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
  });
  if (digits.isEmpty() || digits.size() % 2 != 0 || !hex) return found;
  const std::u16string wanted = ToU16(digits);
  for (std::size_t i = 0; i < lines_.size() && found.size() < kMaxMatches; ++i) {
    const TListingLine& line = lines_[i];
    if (!line.IsInstruction()) continue;
    // The search steps one digit at a time, so an odd-offset hit does not hide an even-offset one
    // just after it.
    for (std::size_t at = line.Hex.find(wanted); at != std::u16string::npos;
         at = line.Hex.find(wanted, at + 1)) {
      if (at % 2 != 0) continue;  // between two bytes' digits
      const int row = static_cast<int>(i);
      // The column is the position after the last tab plus the digit offset. This holds when
      // `display` came from DisplayLines, which writes Hex as that last column. A line that does
      // not show its bytes marks its whole instruction text instead.
      if (line.HexShown && i < static_cast<std::size_t>(display.size())) {
        // In the bytes column, the last one.
        const qsizetype column = display[row].lastIndexOf(QLatin1Char('\t')) + 1;
        found.push_back({row, static_cast<int>(column + static_cast<qsizetype>(at)),
                         static_cast<int>(wanted.size())});
      } else {
        found.push_back({row, 0, static_cast<int>(line.Text.size())});  // the instruction
      }
      // Only the first aligned hit in each instruction is reported.
      break;
    }
  }
  return found;
}

}  // namespace vv
