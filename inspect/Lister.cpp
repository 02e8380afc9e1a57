#include "inspect/Lister.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "inspect/Annotation.h"
#include "inspect/FunctionGraph.h"
#include "inspect/FunctionWalker.h"
#include "inspect/InstructionSet.h"
#include "platform/loader/Process.h"
#include "platform/loader/ReadWindow.h"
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
  if constexpr (std::is_same_v<Char, char>) {
    WriteHexBytes(bytes, count, out);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    *out++ = static_cast<Char>(kHexDigits[bytes[i] >> 4]);
    *out++ = static_cast<Char>(kHexDigits[bytes[i] & 0x0F]);
  }
}

// The most bytes a line shows: an instruction's, or the first bytes of data.
constexpr std::size_t kMaxLineBytes = 64;

// ";" and the bytes in hexadecimal, as a listing line ends: written on the
// stack and appended once (an instruction is at most a few dozen bytes).
template <class String>
void AppendHex(ByteView bytes, String& line) {
  typename String::value_type text[1 + 2 * kMaxLineBytes];
  const std::size_t count = std::min<std::size_t>(bytes.size(), kMaxLineBytes);
  text[0] = ';';
  WriteHex(bytes.data(), count, text + 1);
  line.append(text, 1 + 2 * count);
}

// An instruction line's address: `digits` hexadecimal digits and two
// spaces at `out`, nothing when digits is 0 (the first-return form).
// Returns how many characters were written.
std::size_t WriteLineAddress(std::uint64_t address, int digits, char* out) {
  if (digits == 0) return 0;
  WriteHexDigits(address, digits, out);
  out[digits] = out[digits + 1] = ' ';
  return static_cast<std::size_t>(digits) + 2;
}

std::u16string AddressText(std::uint64_t address, int digits) {
  char text[2 + 16];
  text[0] = '0';
  text[1] = 'x';
  WriteHexDigits(address, digits, text + 2);
  return std::u16string(text, text + 2 + digits);
}

bool IsCode(const SectionInfo& s) {
  return (s.characteristics & (kScnMemExecute | kScnCntCode)) != 0;
}

// A section's name from the file, made safe for a line of our own.
std::u16string SectionName(std::string_view name) {
  return u"\"" + EscapeControls(AnsiToUnicode(name)) + u"\"";
}

std::u16string DataLine(std::string_view section) {
  return u"; 数据导出: 位于节 " + SectionName(section) + u", 该节既不可执行也不含代码, 不作反汇编.";
}

// What the whole listing says after an instruction where a path ended or
// the walk noticed something.
std::u16string NoteText(const WalkNote& note, int digits) {
  switch (note.Kind) {
    case WalkNoteKind::IndirectJump:
      return u"; 间接跳转, 目标未知: 此路径到此为止.";
    case WalkNoteKind::SwitchTable:
      return u"; 跳转表 " + AddressText(note.Target, digits) + u", " + Decimal(note.Count) +
             u" 项.";
    case WalkNoteKind::SwitchTooLarge:
      return u"; 跳转表 " + AddressText(note.Target, digits) +
             u" 的界限缺失, 为负或超过 4096 项: 未读取, 此路径到此为止.";
    case WalkNoteKind::TailCall:
      return u"; 尾调用 " + AddressText(note.Target, digits) + u": 属于另一函数, 未跟随.";
    case WalkNoteKind::ImportTailCall:
      return u"; 经导入表 " + AddressText(note.Target, digits) + u" 跳往另一模块: 此路径到此为止.";
    case WalkNoteKind::ConditionalTail:
      return u"; 条件尾调用 " + AddressText(note.Target, digits) + u": 另一导出, 未跟随.";
    case WalkNoteKind::OutsideCode:
      return u"; 目标 " + AddressText(note.Target, digits) + u" 不在本模块的代码中, 未跟随.";
    case WalkNoteKind::SectionEnd:
      return u"; 已到达所在节的末尾, 未遇到返回指令.";
    case WalkNoteKind::LeavesFunction:
      return u"; 顺序执行越出本函数在 .pdata 中的范围 (之前的调用也许不返回), 以下照常列出.";
    case WalkNoteKind::IntoInstruction:
      return u"; 跳转目标 " + AddressText(note.Target, digits) + u" 位于此指令中间.";
    case WalkNoteKind::Undecodable:
    case WalkNoteKind::Ceiling:
    case WalkNoteKind::NotCode:
    case WalkNoteKind::NoCode:
      break;
  }
  return {};
}

}  // namespace

TLister::TLister(const Process& process, bool Annotate, ListingForm Form)
    : process_(process),
      annotate_(Annotate),
      form_(Form),
      walker_(std::make_unique<FunctionWalker>(process, Annotate)),
      graph_(std::make_unique<FunctionGraph>()) {}

TLister::~TLister() = default;

const InstructionSet& TLister::SetAt(std::uint64_t address) const {
  const PeFormat* format = &process_.FormatAt(address);
  for (const auto& [made, set] : sets_)
    if (made == format) return *set;
  sets_.emplace_back(format, InstructionSet::For(*format));
  return *sets_.back().second;
}

int TLister::AddressDigits() const { return process_.Format().is64() ? 16 : 8; }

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

// An export in data is shown, not decoded: its section's name and its
// first bytes. True when Address lies in such a section.
template <class Sink>
bool TLister::ListData(std::uint64_t Address, int digits, Sink& sink) const {
  const SectionInfo* section = process_.SectionAt(Address);
  if (section == nullptr || IsCode(*section)) return false;
  sink.Comment(DataLine(section->name));
  const std::uint64_t left = std::min<std::uint64_t>(process_.SectionBytesAt(Address), 64);
  const ByteView bytes = process_.Memory().readUpTo(Address, left);
  sink.Instruction(Address, digits, {}, bytes, true, {});
  return true;
}

// The walk of one listing, handing each line to a sink: Comment for the
// lines that explain an early end (they start with ";", so the code view
// shows them as comments), Instruction for a decoded (or undecodable)
// instruction with its bytes, led by its address in `digits` hexadecimal
// digits and two spaces unless digits is 0.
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
  if (ListData(Address, 0, sink)) return;

  // Decoded here, for this walk only. A listing stays in its section, so
  // one decoder serves it.
  const InstructionSet& set = SetAt(Address);
  DecodedInstruction instruction;
  const std::uint64_t longest = set.MaxLength();
  ReadWindow code(process_.Memory(), longest);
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
    const ByteView window = left == 0 ? ByteView() : code.readUpTo(at, left);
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
    sink.Instruction(at, 0, instruction.text(), bytes, WithOpcode || length < 0, target);
    if (length < 0 || instruction.Flow == InstructionFlow::Return) return;
    offset += static_cast<std::uint64_t>(length);
  }
}

// The whole form: the function's graph, written in address order.
template <class Sink>
void TLister::WalkWhole(std::uint64_t Address, bool WithOpcode, std::size_t MaxLines,
                        Sink& sink) const {
  if (Address == 0) {
    sink.Comment(u"; 无法解析此导出函数的地址, 没有可反汇编的代码.");
    return;
  }
  if (process_.SectionBytesAt(Address) == 0) {
    sink.Comment(u"; 此地址不在已加载的模块中.");
    return;
  }
  const int digits = AddressDigits();
  if (ListData(Address, digits, sink)) return;

  FunctionGraph& graph = *graph_;
  walker_->Walk(SetAt(Address), Address, graph, MaxLines, false);
  auto note = graph.Notes.begin();
  const auto notesEnd = graph.Notes.end();
  std::uint64_t end = 0;  // of the block before
  for (std::size_t b = 0; b < graph.Blocks.size(); ++b) {
    const BasicBlock& block = graph.Blocks[b];
    if (b > 0 && block.Start > end)
      sink.Comment(u"; ---- 间隔 " + Decimal(block.Start - end) + u" 字节 ----");
    if (block.Targeted) {
      char label[4 + 16 + 1];
      std::memcpy(label, "loc_", 4);
      WriteHexDigits(block.Start, digits, label + 4);
      label[4 + digits] = ':';
      sink.Ascii(std::string_view(label, 5 + static_cast<std::size_t>(digits)));
    }
    for (std::uint32_t i = block.First; i < block.First + block.Count; ++i) {
      const GraphInstruction& ins = graph.Instructions[i];
      sink.Instruction(ins.Address, digits, graph.Text(ins), graph.Bytes(ins),
                       WithOpcode || ins.Undecodable, graph.Annotation(ins));
      for (; note != notesEnd && note->At <= ins.Address; ++note)
        if (note->At == ins.Address)
          if (std::u16string text = NoteText(*note, digits); !text.empty()) sink.Comment(text);
    }
    end = block.End;
  }
  if (graph.Truncated)
    sink.Comment(u"; 已列出 " + Decimal(graph.Instructions.size()) +
                 u" 条指令, 已达上限, 列表在此截断.");
}

namespace {

// Lines for the code view: UTF-16, one string each, and, when asked for,
// the address of each line's instruction.
struct LineSink {
  TStrings& lines;
  std::vector<std::uint64_t>* addresses;
  void Comment(std::u16string_view text) {
    lines.emplace_back(text);
    if (addresses != nullptr) addresses->push_back(0);
  }
  void Ascii(std::string_view text) {
    lines.emplace_back(text.begin(), text.end());
    if (addresses != nullptr) addresses->push_back(0);
  }
  void Instruction(std::uint64_t address, int digits, std::string_view text, ByteView bytes,
                   bool hex, std::string_view target) {
    std::u16string line;
    line.reserve(18 + text.size() + 1 + 2 * bytes.size());  // one allocation a line
    char prefix[16 + 2];
    line.append(prefix, prefix + WriteLineAddress(address, digits, prefix));
    AppendAnsiToUnicode(text, line);
    if (hex) AppendHex(bytes, line);
    if (!target.empty()) {
      line += u" ; ";
      AppendAnsiToUnicode(target, line);
    }
    lines.push_back(std::move(line));
    if (addresses != nullptr) addresses->push_back(address);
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
  void Ascii(std::string_view text) {
    out += text;
    out += "\r\n";
    ++lines;
  }
  // The line is put together on the stack and appended once: most of a
  // report's bytes pass through here, so it is made inside the walk's loop
  // rather than called.
  [[gnu::always_inline]] void Instruction(std::uint64_t address, int digits, std::string_view text,
                                          ByteView bytes, bool hex, std::string_view target) {
    char line[16 + 2 + INSTRUCT_LENGTH + 1 + 2 * kMaxLineBytes + 2];
    std::size_t n = WriteLineAddress(address, digits, line);
    // An empty view may hold no pointer at all, which memcpy must not be
    // given.
    const std::size_t length = std::min(text.size(), std::size_t{INSTRUCT_LENGTH});
    if (length != 0) std::memcpy(line + n, text.data(), length);
    n += length;
    if (hex) {
      const std::size_t count = std::min<std::size_t>(bytes.size(), kMaxLineBytes);
      line[n++] = ';';
      WriteHex(bytes.data(), count, line + n);
      n += 2 * count;
    }
    if (!target.empty()) {
      out.append(line, n);
      out += " ; ";
      out += target;  // in the code page already
      n = 0;
    }
    line[n++] = '\r';
    line[n++] = '\n';
    out.append(line, n);
    ++lines;
  }
};

}  // namespace

void TLister::List(std::uint64_t Address, TStrings& Lines, bool WithOpcode, std::size_t MaxLines,
                   std::vector<std::uint64_t>* LineAddresses) const {
  LineSink sink{Lines, LineAddresses};
  if (form_ == ListingForm::Whole)
    WalkWhole(Address, WithOpcode, MaxLines, sink);
  else
    Walk(Address, WithOpcode, MaxLines, sink);
}

std::uint64_t TLister::ListReportLines(std::uint64_t Address, std::string& Out,
                                       bool WithOpcode) const {
  ReportLineSink sink{Out};
  if (form_ == ListingForm::Whole)
    WalkWhole(Address, WithOpcode, kMaxListingLines, sink);
  else
    Walk(Address, WithOpcode, kMaxListingLines, sink);
  return sink.lines;
}

void TLister::WalkFunction(std::uint64_t Address, FunctionGraph& Graph,
                           std::size_t MaxInstructions) const {
  walker_->Walk(SetAt(Address), Address, Graph, MaxInstructions);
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

void DisasmWholeFunction(const Process& process, std::uint64_t Address, TStrings& Lines,
                         bool WithOpcode) {
  TLister(process, false, ListingForm::Whole).List(Address, Lines, WithOpcode);
}

int Disasm(const Process& process, DISASM* record) { return TLister(process).Decode(*record); }

}  // namespace vv
