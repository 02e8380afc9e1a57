#include "inspect/Lister.h"

#include <Zydis/Zydis.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "inspect/Annotation.h"
#include "platform/loader/Process.h"
#include "platform/text/AnsiCodePage.h"

namespace vv {

namespace {

constexpr std::uint64_t kMaxInstructionLength = ZYDIS_MAX_INSTRUCTION_LENGTH;

int Unknown(DISASM& record) {
  std::memcpy(record.CompleteInstr, "???", 4);
  return UNKNOWN_OPCODE;
}

std::string_view InstructionText(const DISASM& record) {
  return {record.CompleteInstr, strnlen(record.CompleteInstr, INSTRUCT_LENGTH)};
}

// Two upper-case digits a byte, written at `out`: UTF-16 for the code view,
// 8-bit for the report.
template <class Char>
void WriteHex(const std::uint8_t* bytes, std::size_t count, Char* out) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < count; ++i) {
    *out++ = static_cast<Char>(kDigits[bytes[i] >> 4]);
    *out++ = static_cast<Char>(kDigits[bytes[i] & 0x0F]);
  }
}

// ";" and the bytes in hexadecimal, as a listing line ends.
template <class String>
void AppendHex(ByteView bytes, String& line) {
  const std::size_t at = line.size();
  line.resize(at + 1 + 2 * bytes.size());
  line[at] = ';';
  WriteHex(bytes.data(), bytes.size(), line.data() + at + 1);
}

}  // namespace

struct TLister::Engine {
  std::uint32_t archi;
  bool annotate;
  ZydisDecoder decoder;
  ZydisFormatter formatter;
  // The last instruction decoded, for its annotation. A lister belongs to
  // one thread, so this is its own.
  ZydisDecodedInstruction instruction;
  ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
  Engine(bool is64, bool annotate) : archi(is64 ? 64 : 32), annotate(annotate) {
    ZydisDecoderInit(&decoder, is64 ? ZYDIS_MACHINE_MODE_LONG_64 : ZYDIS_MACHINE_MODE_LEGACY_32,
                     is64 ? ZYDIS_STACK_WIDTH_64 : ZYDIS_STACK_WIDTH_32);
    ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL);
  }
};

TLister::TLister(const Process& process, bool Annotate)
    : process_(process), engine_(std::make_unique<Engine>(process.Format().is64(), Annotate)) {}

TLister::~TLister() = default;

int TLister::Decode(DISASM& record) const {
  if (record.Archi != engine_->archi) return Unknown(record);
  std::uint64_t limit = kMaxInstructionLength;
  const bool blocked = record.SecurityBlock != 0 && record.SecurityBlock < limit;
  if (blocked) limit = record.SecurityBlock;
  const ByteView window = process_.Memory().readUpTo(record.EIP, limit);
  if (window.empty()) return blocked ? OUT_OF_BLOCK : Unknown(record);

  ZydisDecodedInstruction& instruction = engine_->instruction;
  ZydisDecodedOperand* operands = engine_->operands;
  const ZyanStatus status = ZydisDecoderDecodeFull(&engine_->decoder, window.data(), window.size(),
                                                   &instruction, operands);
  if (status == ZYDIS_STATUS_NO_MORE_DATA && blocked) return OUT_OF_BLOCK;
  if (!ZYAN_SUCCESS(status)) return Unknown(record);

  const std::uint64_t shown = record.VirtualAddr != 0 ? record.VirtualAddr : record.EIP;
  if (!ZYAN_SUCCESS(ZydisFormatterFormatInstruction(
          &engine_->formatter, &instruction, operands, instruction.operand_count_visible,
          record.CompleteInstr, sizeof record.CompleteInstr, shown, nullptr)))
    return Unknown(record);
  return instruction.length;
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

  DISASM record{};
  record.EIP = Address;
  record.Archi = engine_->archi;
  // Where the walk stands, as an offset into the section: an image at the
  // top of the address space ends where the address would wrap.
  std::uint64_t offset = 0;
  for (std::size_t count = 0;; ++count) {
    if (InstructionText(record).find("ret") != std::string_view::npos) return;
    if (count == MaxLines) {
      sink.Comment(u"; 已列出 " + Utf8ToUtf16(std::to_string(count)) +
                   u" 行仍未遇到返回指令, 列表在此截断.");
      return;
    }
    // The decoder may not read past the section: an instruction cut by its
    // end is where the walk stops.
    record.EIP = Address + offset;
    record.SecurityBlock = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(section - offset, kMaxInstructionLength));
    const int length = record.SecurityBlock == 0 ? OUT_OF_BLOCK : Decode(record);
    if (length == OUT_OF_BLOCK) {
      sink.Comment(u"; 已到达所在节的末尾, 未遇到返回指令.");
      return;
    }
    const ByteView bytes = process_.Memory().readUpTo(record.EIP, length < 0 ? 1 : length);
    // Undecodable bytes end the listing: the line names the first of them.
    // The "ret" test above reads the instruction's own text, never the
    // name of a target.
    const std::string target =
        engine_->annotate && length > 0
            ? DescribeTargets(process_, engine_->instruction, engine_->operands, record.EIP)
            : std::string();
    sink.Instruction(InstructionText(record), bytes, WithOpcode || length < 0, target);
    if (length < 0) return;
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

// Lines for a report: in the code page, CR LF after each. Zydis writes
// ASCII, which every code page keeps as it is, so instruction lines go
// straight into the report's bytes.
struct ReportLineSink {
  std::string& out;
  std::uint64_t lines = 0;
  void Comment(std::u16string_view text) {
    AppendUnicodeToAnsi(text, out);
    out += "\r\n";
    ++lines;
  }
  void Instruction(std::string_view text, ByteView bytes, bool hex, std::string_view target) {
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    if (ascii) {
      out += text;
    } else {
      AppendUnicodeToAnsi(AnsiToUnicode(text), out);
    }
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

void DisasmFunction(std::uint64_t Address, TStrings& Lines, bool WithOpcode) {
  TLister(CurrentProcess()).List(Address, Lines, WithOpcode);
}

void DisasmFunction(std::uint64_t Address, TStrings& Lines, bool WithOpcode, std::size_t MaxLines) {
  TLister(CurrentProcess()).List(Address, Lines, WithOpcode, MaxLines);
}

int Disasm(DISASM* record) {
  const Process& process = CurrentProcess();
  if (record->Archi != (process.Format().is64() ? 64u : 32u)) return Unknown(*record);
  return TLister(process).Decode(*record);
}

}  // namespace vv
