#include "inspect/Lister.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "inspect/Annotation.h"
#include "inspect/InstructionSet.h"
#include "platform/loader/Process.h"
#include "platform/text/AnsiCodePage.h"
#include "platform/text/Escape.h"

namespace vv {

namespace {

int Unknown(DISASM& record) {
  std::memcpy(record.CompleteInstr, "???", 4);
  return UNKNOWN_OPCODE;
}

// Two upper-case digits a byte, written at `out`: UTF-16 for the code view,
// 8-bit for the report.
template <class Char>
void WriteHex(const std::uint8_t* bytes, std::size_t count, Char* out) {
  for (std::size_t i = 0; i < count; ++i) {
    *out++ = static_cast<Char>(kHexDigits[bytes[i] >> 4]);
    *out++ = static_cast<Char>(kHexDigits[bytes[i] & 0x0F]);
  }
}

// ";" and the bytes in hexadecimal, as a listing line ends: written on the
// stack and appended once (an instruction is at most a few dozen bytes).
template <class String>
void AppendHex(ByteView bytes, String& line) {
  typename String::value_type text[1 + 2 * 32];
  const std::size_t count = std::min<std::size_t>(bytes.size(), 32);
  text[0] = ';';
  WriteHex(bytes.data(), count, text + 1);
  line.append(text, 1 + 2 * count);
}

}  // namespace

TLister::TLister(const Process& process, bool Annotate) : process_(process), annotate_(Annotate) {}

TLister::~TLister() = default;

const InstructionSet& TLister::SetAt(std::uint64_t address) const {
  const PeFormat* format = &process_.FormatAt(address);
  for (const auto& [made, set] : sets_)
    if (made == format) return *set;
  sets_.emplace_back(format, InstructionSet::For(*format));
  return *sets_.back().second;
}

int TLister::Decode(DISASM& record) const {
  const InstructionSet& set = SetAt(record.EIP);
  if (record.Archi != set.Archi()) return Unknown(record);
  std::uint64_t limit = set.MaxLength();
  const bool blocked = record.SecurityBlock != 0 && record.SecurityBlock < limit;
  if (blocked) limit = record.SecurityBlock;
  const ByteView window = process_.Memory().readUpTo(record.EIP, limit);
  DecodedInstruction instruction;
  const std::uint64_t shown = record.VirtualAddr != 0 ? record.VirtualAddr : record.EIP;
  const int length = set.Decode(window, record.EIP, shown, blocked, false, instruction);
  if (length == OUT_OF_BLOCK) return OUT_OF_BLOCK;
  std::memcpy(record.CompleteInstr, instruction.Text, instruction.TextLength + 1);
  return length;
}

// The walk of one listing, handing each line to a sink: Comment for the
// lines that explain an early end (they start with ";", so the code view
// shows them as comments), Instruction for a decoded (or undecodable)
// instruction with its bytes.
template <class Sink>
void TLister::Walk(std::uint64_t Address, bool WithOpcode, std::size_t MaxLines, Sink& sink) const {
  if (Address == 0) {
    sink.Comment(u"; 无法解析此导出函数的地址, 没有可反汇编的代码.");
    return;
  }
  const std::uint64_t section = process_.SectionBytesAt(Address);
  if (section == 0) {
    sink.Comment(u"; 此地址不在已加载的模块中.");
    return;
  }

  // Decoded here, for this walk only. A listing stays in its section, so
  // one decoder serves it.
  const InstructionSet& set = SetAt(Address);
  DecodedInstruction instruction;
  const std::uint64_t longest = set.MaxLength();
  // Where the walk stands, as an offset into the section: an image at the
  // top of the address space ends where the address would wrap.
  std::uint64_t offset = 0;
  for (std::size_t count = 0;; ++count) {
    if (count == MaxLines) {
      sink.Comment(u"; 已列出 " + Utf8ToUtf16(std::to_string(count)) +
                   u" 行仍未遇到返回指令, 列表在此截断.");
      return;
    }
    // The decoder may not read past the section: an instruction cut by its
    // end is where the walk stops. The bytes it reads are the line's bytes
    // too, read once.
    const std::uint64_t at = Address + offset;
    const std::uint64_t left = std::min(section - offset, longest);
    const ByteView window = left == 0 ? ByteView() : process_.Memory().readUpTo(at, left);
    const int length = left == 0
                           ? OUT_OF_BLOCK
                           : set.Decode(window, at, at, left < longest, annotate_, instruction);
    if (length == OUT_OF_BLOCK) {
      sink.Comment(u"; 已到达所在节的末尾, 未遇到返回指令.");
      return;
    }
    // Undecodable bytes end the listing: the line names the first of them.
    const ByteView bytes =
        window.prefix(length < 0 ? set.UnitLength() : static_cast<std::uint64_t>(length));
    const std::string target =
        annotate_ && length > 0 ? DescribeTargets(process_, instruction, &set) : std::string();
    sink.Instruction(instruction.text(), bytes, WithOpcode || length < 0, target);
    if (length < 0 || instruction.Flow == InstructionFlow::Return) return;
    offset += static_cast<std::uint64_t>(length);
  }
}

namespace {

// Lines for the code view: UTF-16, one string each.
struct LineSink {
  TStrings& lines;
  void Comment(std::u16string_view text) { lines.emplace_back(text); }
  void Instruction(std::string_view text, ByteView bytes, bool hex, std::string_view target) {
    std::u16string line;
    line.reserve(text.size() + 1 + 2 * bytes.size());  // one allocation a line
    AppendAnsiToUnicode(text, line);
    if (hex) AppendHex(bytes, line);
    if (!target.empty()) {
      line += u" ; ";
      AppendAnsiToUnicode(target, line);
    }
    lines.push_back(std::move(line));
  }
};

// Lines for a report: in the code page, CR LF after each. An instruction's
// text is ASCII (the instruction set's promise), which every code page
// keeps as it is, so instruction lines go straight into the report's bytes.
struct ReportLineSink {
  std::string& out;
  std::uint64_t lines = 0;
  void Comment(std::u16string_view text) {
    AppendUnicodeToAnsi(text, out);
    out += "\r\n";
    ++lines;
  }
  void Instruction(std::string_view text, ByteView bytes, bool hex, std::string_view target) {
    out += text;
    if (hex) AppendHex(bytes, out);
    if (!target.empty()) {
      out += " ; ";
      out += target;  // in the code page already
    }
    out += "\r\n";
    ++lines;
  }
};

}  // namespace

void TLister::List(std::uint64_t Address, TStrings& Lines, bool WithOpcode,
                   std::size_t MaxLines) const {
  LineSink sink{Lines};
  Walk(Address, WithOpcode, MaxLines, sink);
}

std::uint64_t TLister::ListReportLines(std::uint64_t Address, std::string& Out,
                                       bool WithOpcode) const {
  ReportLineSink sink{Out};
  Walk(Address, WithOpcode, kMaxListingLines, sink);
  return sink.lines;
}

std::u16string BytesToHex(const std::uint8_t* Bytes, int Count) {
  if (Count <= 0) return {};
  std::u16string text(static_cast<std::size_t>(Count) * 2, u'0');
  WriteHex(Bytes, static_cast<std::size_t>(Count), text.data());
  return text;
}

void DisasmFunction(const Process& process, std::uint64_t Address, TStrings& Lines,
                    bool WithOpcode) {
  TLister(process).List(Address, Lines, WithOpcode);
}

void DisasmFunction(const Process& process, std::uint64_t Address, TStrings& Lines, bool WithOpcode,
                    std::size_t MaxLines) {
  TLister(process).List(Address, Lines, WithOpcode, MaxLines);
}

int Disasm(const Process& process, DISASM* record) { return TLister(process).Decode(*record); }

}  // namespace vv
