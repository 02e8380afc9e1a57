// x86 and x64 code, decoded by Zydis and written in its Intel style.

#include <Zydis/Zydis.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <string_view>

#include "inspect/InstructionSet.h"
#include "inspect/X86JumpTable.h"
#include "platform/loader/PeImage.h"
#include "platform/text/Escape.h"

namespace vv {

namespace {

// Mnemonics whose name holds "ret" end a listing: ret and retf, iret in
// its widths, sysret, and whatever the decoder learns later by that name.
// Read once from the decoder's own names.
const std::array<bool, ZYDIS_MNEMONIC_MAX_VALUE + 1>& ReturnMnemonics() {
  static const auto table = [] {
    std::array<bool, ZYDIS_MNEMONIC_MAX_VALUE + 1> t{};
    for (int m = 0; m <= ZYDIS_MNEMONIC_MAX_VALUE; ++m) {
      const char* name = ZydisMnemonicGetString(static_cast<ZydisMnemonic>(m));
      t[m] = name != nullptr && std::strstr(name, "ret") != nullptr;
    }
    return t;
  }();
  return table;
}

// Numbers in the text as the Intel style writes them by default: upper-case
// hexadecimal after "0x", immediates and displacements at least two digits
// wide, absolute addresses as wide as the stack. The library's own number
// printer serves every base, padding and case and costs a tenth of a
// listing; these write the one form a listing uses. A token list (which a
// listing never asks for) still goes to the library's own.
struct LibraryPrinters {
  ZydisFormatterFunc imm = nullptr;
  ZydisFormatterFunc disp = nullptr;
  ZydisFormatterFunc address = nullptr;
};

LibraryPrinters& Library() {
  static LibraryPrinters printers;
  return printers;
}

// "0x" and at least `digits` hexadecimal digits of value; returns the length.
std::size_t HexNumber(std::uint64_t value, int digits, char* out) {
  const int significant = value == 0 ? 1 : (64 - std::countl_zero(value) + 3) / 4;
  digits = std::max(digits, significant);
  out[0] = '0';
  out[1] = 'x';
  WriteHexDigits(value, digits, out + 2);
  return 2 + static_cast<std::size_t>(digits);
}

ZyanStatus Append(ZydisFormatterBuffer* buffer, const char* text, std::size_t length) {
  ZyanStringView view;
  ZYAN_CHECK(ZyanStringViewInsideBufferEx(&view, text, length));
  return ZyanStringAppend(&buffer->string, &view);
}

// An immediate: unsigned, cut to the operand's width. 0 for a width the
// style does not know.
std::size_t WriteImmediate(const ZydisDecodedInstruction& instruction,
                           const ZydisDecodedOperand& operand, char* out) {
  std::uint64_t value = operand.imm.value.u;
  switch (instruction.operand_width) {
    case 8:
      value &= 0xFF;
      break;
    case 16:
      value &= 0xFFFF;
      break;
    case 32:
      value &= 0xFFFFFFFF;
      break;
    case 64:
      break;
    default:
      return 0;
  }
  return HexNumber(value, 2, out);
}

// A displacement: signed, "+" or "-" after a base or index register, the
// magnitude after.
std::size_t WriteDisplacement(const ZydisDecodedOperand& operand, char* out) {
  const auto& mem = operand.mem;
  const bool afterRegister = mem.base != ZYDIS_REGISTER_NONE || mem.index != ZYDIS_REGISTER_NONE;
  std::size_t length = 0;
  if (afterRegister) out[length++] = mem.disp.value < 0 ? '-' : '+';
  const std::uint64_t magnitude =
      mem.disp.value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(mem.disp.value)
                         : static_cast<std::uint64_t>(mem.disp.value);
  return length + HexNumber(magnitude, 2, out + length);
}

// The address a relative or absolute operand names, as wide as the stack.
// 0 when it cannot be worked out.
std::size_t WriteAbsoluteAddress(const ZydisDecodedInstruction& instruction,
                                 const ZydisDecodedOperand& operand, std::uint64_t runtime,
                                 char* out) {
  ZyanU64 address = 0;
  if (!ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&instruction, &operand, runtime, &address))) return 0;
  int digits = 0;
  switch (instruction.stack_width) {
    case 16:
      digits = 4;
      address &= 0xFFFF;
      break;
    case 32:
      digits = 8;
      address &= 0xFFFFFFFF;
      break;
    case 64:
      digits = 16;
      break;
    default:
      return 0;
  }
  return HexNumber(address, digits, out);
}

ZyanStatus PrintImmediate(const ZydisFormatter* formatter, ZydisFormatterBuffer* buffer,
                          ZydisFormatterContext* context) {
  if (buffer->is_token_list) return Library().imm(formatter, buffer, context);
  char text[2 + 16];
  const std::size_t length = WriteImmediate(*context->instruction, *context->operand, text);
  return length == 0 ? ZYAN_STATUS_INVALID_ARGUMENT : Append(buffer, text, length);
}

ZyanStatus PrintDisplacement(const ZydisFormatter* formatter, ZydisFormatterBuffer* buffer,
                             ZydisFormatterContext* context) {
  if (buffer->is_token_list) return Library().disp(formatter, buffer, context);
  char text[1 + 2 + 16];
  return Append(buffer, text, WriteDisplacement(*context->operand, text));
}

ZyanStatus PrintAbsoluteAddress(const ZydisFormatter* formatter, ZydisFormatterBuffer* buffer,
                                ZydisFormatterContext* context) {
  if (buffer->is_token_list) return Library().address(formatter, buffer, context);
  char text[2 + 16];
  const std::size_t length = WriteAbsoluteAddress(*context->instruction, *context->operand,
                                                  context->runtime_address, text);
  return length == 0 ? ZYAN_STATUS_INVALID_ARGUMENT : Append(buffer, text, length);
}

// Mnemonics and registers as the library spells them, looked up once; an
// empty name is one it has none for, or one longer than a common text
// makes room for (those texts go to the library's formatter).
struct ZydisNames {
  static constexpr std::size_t kMaxMnemonic = 32;
  static constexpr std::size_t kMaxRegister = 10;
  std::array<std::string_view, ZYDIS_MNEMONIC_MAX_VALUE + 1> mnemonics;
  std::array<std::string_view, ZYDIS_REGISTER_MAX_VALUE + 1> registers;
};

const ZydisNames& Names() {
  static const ZydisNames names = [] {
    ZydisNames n;
    auto keep = [](const char* name, std::size_t longest) {
      const std::string_view text = name != nullptr ? name : "";
      return text.size() <= longest ? text : std::string_view();
    };
    for (int m = 0; m <= ZYDIS_MNEMONIC_MAX_VALUE; ++m)
      n.mnemonics[m] =
          keep(ZydisMnemonicGetString(static_cast<ZydisMnemonic>(m)), ZydisNames::kMaxMnemonic);
    for (int r = 0; r <= ZYDIS_REGISTER_MAX_VALUE; ++r)
      n.registers[r] =
          keep(ZydisRegisterGetString(static_cast<ZydisRegister>(r)), ZydisNames::kMaxRegister);
    return n;
  }();
  return names;
}

// The size a memory operand's text names ("dword ptr"), 0 for none: the
// Intel style names it where the other operands leave it open.
unsigned ExplicitSize(const ZydisDecodedInstruction& instruction,
                      const ZydisDecodedOperand* operands, const ZydisDecodedOperand& operand) {
  switch (operand.id) {
    case 0:
      if (instruction.operand_count_visible < 2) return 0;
      if (operands[1].type == ZYDIS_OPERAND_TYPE_UNUSED ||
          operands[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE)
        return operands[0].size;
      if (operands[0].size != operands[1].size) return operands[0].size;
      if (operands[1].type == ZYDIS_OPERAND_TYPE_REGISTER &&
          operands[1].visibility == ZYDIS_OPERAND_VISIBILITY_IMPLICIT &&
          operands[1].reg.value == ZYDIS_REGISTER_CL)
        return operands[0].size;
      return 0;
    case 1:
    case 2:
      return operands[operand.id - 1].size != operands[operand.id].size ? operands[operand.id].size
                                                                        : 0;
    default:
      return 0;
  }
}

std::string_view SizeName(unsigned size) {
  switch (size) {
    case 8:
      return "byte ptr ";
    case 16:
      return "word ptr ";
    case 32:
      return "dword ptr ";
    case 48:
      return "fword ptr ";
    case 64:
      return "qword ptr ";
    case 80:
      return "tbyte ptr ";
    case 128:
      return "xmmword ptr ";
    case 256:
      return "ymmword ptr ";
    case 512:
      return "zmmword ptr ";
    default:
      return {};
  }
}

// The Intel text of the forms most code is made of, written at `out` as the
// library's formatter (with the printers above) writes it: legacy encodings
// without a prefix the text names, with register, immediate and plain
// memory operands. The library's formatter builds each part through a
// buffer, a hook and a token check, which costs a listing as much as
// decoding does. Returns the length, or 0 for any other form, which the
// library's formatter then writes; a test holds the two to the same text
// for any bytes.
std::size_t WriteCommonText(const ZydisDecodedInstruction& instruction,
                            const ZydisDecodedOperand* operands, std::uint64_t runtime, char* out) {
  constexpr ZyanU64 kNamedPrefixes = ZYDIS_ATTRIB_HAS_LOCK | ZYDIS_ATTRIB_HAS_REP |
                                     ZYDIS_ATTRIB_HAS_REPE | ZYDIS_ATTRIB_HAS_REPNE |
                                     ZYDIS_ATTRIB_HAS_BND | ZYDIS_ATTRIB_HAS_XACQUIRE |
                                     ZYDIS_ATTRIB_HAS_XRELEASE | ZYDIS_ATTRIB_HAS_NOTRACK;
  if (instruction.encoding != ZYDIS_INSTRUCTION_ENCODING_LEGACY ||
      (instruction.attributes & kNamedPrefixes) != 0 ||
      instruction.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR ||
      instruction.operand_count_visible > 3 || runtime == ZYDIS_RUNTIME_ADDRESS_NONE ||
      static_cast<std::size_t>(instruction.mnemonic) >= Names().mnemonics.size())
    return 0;
  const ZydisNames& names = Names();
  auto registerName = [&names](ZydisRegister r) {
    const auto i = static_cast<std::size_t>(r);
    return i < names.registers.size() ? names.registers[i] : std::string_view();
  };
  // The text stays far inside its room: a mnemonic, and per operand at most
  // a size, a segment, two registers, a scale and a signed 16-digit number.
  constexpr std::size_t kLongestOperand =
      2 + 12 + ZydisNames::kMaxRegister + 1 + 1 + 2 * ZydisNames::kMaxRegister + 1 + 2 + 19 + 1;
  static_assert(ZydisNames::kMaxMnemonic + 3 * kLongestOperand < INSTRUCT_LENGTH);
  char* at = out;
  // An empty name may be a view of no memory at all, which memcpy must not
  // be given.
  auto put = [&at](std::string_view text) {
    if (text.empty()) return;
    std::memcpy(at, text.data(), text.size());
    at += text.size();
  };
  const std::string_view mnemonic = names.mnemonics[instruction.mnemonic];
  if (mnemonic.empty()) return 0;
  put(mnemonic);
  for (std::uint8_t i = 0; i < instruction.operand_count_visible; ++i) {
    const ZydisDecodedOperand& operand = operands[i];
    if (operand.id != i) return 0;
    put(i == 0 ? std::string_view(" ") : std::string_view(", "));
    switch (operand.type) {
      case ZYDIS_OPERAND_TYPE_REGISTER: {
        const std::string_view name = registerName(operand.reg.value);
        if (name.empty()) return 0;
        put(name);
        break;
      }
      case ZYDIS_OPERAND_TYPE_IMMEDIATE: {
        const std::size_t length = operand.imm.is_relative
                                       ? WriteAbsoluteAddress(instruction, operand, runtime, at)
                                       : WriteImmediate(instruction, operand, at);
        if (length == 0) return 0;
        at += length;
        break;
      }
      case ZYDIS_OPERAND_TYPE_MEMORY: {
        const auto& mem = operand.mem;
        if (mem.type != ZYDIS_MEMOP_TYPE_MEM && mem.type != ZYDIS_MEMOP_TYPE_AGEN) return 0;
        if (mem.type == ZYDIS_MEMOP_TYPE_MEM)
          put(SizeName(ExplicitSize(instruction, operands, operand)));
        const bool segment = mem.segment == ZYDIS_REGISTER_ES || mem.segment == ZYDIS_REGISTER_CS ||
                             mem.segment == ZYDIS_REGISTER_FS || mem.segment == ZYDIS_REGISTER_GS ||
                             (mem.segment == ZYDIS_REGISTER_SS &&
                              (instruction.attributes & ZYDIS_ATTRIB_HAS_SEGMENT_SS) != 0) ||
                             (mem.segment == ZYDIS_REGISTER_DS &&
                              (instruction.attributes & ZYDIS_ATTRIB_HAS_SEGMENT_DS) != 0);
        if (segment) {
          put(registerName(mem.segment));
          put(":");
        }
        put("[");
        const bool base = mem.base != ZYDIS_REGISTER_NONE;
        const bool index = mem.index != ZYDIS_REGISTER_NONE;
        // An address on its own: no registers, or a displacement from the
        // instruction pointer.
        const bool absolute =
            !index && (!base || (mem.disp.has_displacement && (mem.base == ZYDIS_REGISTER_EIP ||
                                                               mem.base == ZYDIS_REGISTER_RIP)));
        if (absolute) {
          const std::size_t length = WriteAbsoluteAddress(instruction, operand, runtime, at);
          if (length == 0) return 0;
          at += length;
        } else {
          if (base) {
            const std::string_view name = registerName(mem.base);
            if (name.empty()) return 0;
            put(name);
          }
          if (index) {
            const std::string_view name = registerName(mem.index);
            if (name.empty()) return 0;
            if (base) put("+");
            put(name);
            // The style writes the scale even when it is 1.
            if (mem.scale != 0) {
              if (mem.scale > 9) return 0;
              *at++ = '*';
              *at++ = static_cast<char>('0' + mem.scale);
            }
          }
          if (mem.disp.has_displacement && mem.disp.value != 0)
            at += WriteDisplacement(operand, at);
        }
        put("]");
        break;
      }
      default:
        return 0;
    }
  }
  *at = '\0';
  return static_cast<std::size_t>(at - out);
}

// Puts our printers in the formatter; the library's own are kept for token
// lists (they are the same for every formatter of the style).
void UseOwnNumbers(ZydisFormatter& formatter) {
  LibraryPrinters& library = Library();
  auto hook = [&formatter](ZydisFormatterFunction type, ZydisFormatterFunc own,
                           ZydisFormatterFunc& kept) {
    const void* callback = reinterpret_cast<const void*>(own);
    if (ZYAN_SUCCESS(ZydisFormatterSetHook(&formatter, type, &callback)) && kept == nullptr)
      kept = reinterpret_cast<ZydisFormatterFunc>(const_cast<void*>(callback));
  };
  hook(ZYDIS_FORMATTER_FUNC_PRINT_IMM, &PrintImmediate, library.imm);
  hook(ZYDIS_FORMATTER_FUNC_PRINT_DISP, &PrintDisplacement, library.disp);
  hook(ZYDIS_FORMATTER_FUNC_PRINT_ADDRESS_ABS, &PrintAbsoluteAddress, library.address);
}

int Unknown(DecodedInstruction& out) {
  std::memcpy(out.Text, "???", 4);
  out.TextLength = 3;
  out.Flow = InstructionFlow::Next;
  out.Length = UNKNOWN_OPCODE;
  return out.Length;
}

class X86InstructionSet final : public InstructionSet {
 public:
  explicit X86InstructionSet(bool is64) : archi_(is64 ? 64 : 32), is64_(is64) {
    ZydisDecoderInit(&decoder_, is64 ? ZYDIS_MACHINE_MODE_LONG_64 : ZYDIS_MACHINE_MODE_LEGACY_32,
                     is64 ? ZYDIS_STACK_WIDTH_64 : ZYDIS_STACK_WIDTH_32);
    ZydisFormatterInit(&formatter_, ZYDIS_FORMATTER_STYLE_INTEL);
    UseOwnNumbers(formatter_);
  }

  std::size_t MaxLength() const override { return ZYDIS_MAX_INSTRUCTION_LENGTH; }
  std::uint32_t Archi() const override { return archi_; }

  int Decode(ByteView bytes, std::uint64_t address, std::uint64_t shown, bool cut,
             bool withOperands, DecodedInstruction& out) const override {
    out.Target.reset();
    out.Indirect = false;
    out.OperandCount = 0;
    if (bytes.empty()) {
      if (!cut) return Unknown(out);
      return out.Length = OUT_OF_BLOCK;
    }
    // Decoded here, into the caller's stack: the set itself stays as it was,
    // so one set serves any number of walks on one thread.
    ZydisDecoderContext context;
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    const ZyanStatus status = ZydisDecoderDecodeInstruction(&decoder_, &context, bytes.data(),
                                                            bytes.size(), &instruction);
    if (status == ZYDIS_STATUS_NO_MORE_DATA && cut) return out.Length = OUT_OF_BLOCK;
    if (!ZYAN_SUCCESS(status)) return Unknown(out);
    // Only the operands the text shows: the formatter, the flow and the
    // addresses read no others.
    if (!ZYAN_SUCCESS(ZydisDecoderDecodeOperands(&decoder_, &context, &instruction, operands,
                                                 instruction.operand_count_visible)))
      return Unknown(out);
    out.TextLength = WriteCommonText(instruction, operands, shown, out.Text);
    if (out.TextLength == 0) {
      if (!ZYAN_SUCCESS(ZydisFormatterFormatInstruction(&formatter_, &instruction, operands,
                                                        instruction.operand_count_visible, out.Text,
                                                        sizeof out.Text, shown, nullptr)))
        return Unknown(out);
      out.TextLength = std::strlen(out.Text);
    }
    out.Length = instruction.length;
    Classify(instruction, operands, address, out);
    if (withOperands) Addresses(instruction, operands, address, out);
    return out.Length;
  }

  std::optional<JumpTable> FindJumpTable(const AddressSpace& memory,
                                         std::span<const std::uint64_t> path) const override {
    return FindX86JumpTable(
        decoder_, is64_ ? ZYDIS_MACHINE_MODE_LONG_64 : ZYDIS_MACHINE_MODE_LEGACY_32, memory, path);
  }

 private:
  static void Classify(const ZydisDecodedInstruction& instruction,
                       const ZydisDecodedOperand* operands, std::uint64_t address,
                       DecodedInstruction& out) {
    out.Flow = InstructionFlow::Next;
    if (ReturnMnemonics()[instruction.mnemonic]) {
      out.Flow = InstructionFlow::Return;
      return;
    }
    switch (instruction.meta.category) {
      case ZYDIS_CATEGORY_CALL:
        out.Flow = InstructionFlow::Call;
        break;
      case ZYDIS_CATEGORY_UNCOND_BR:
        out.Flow = InstructionFlow::Jump;
        break;
      case ZYDIS_CATEGORY_COND_BR:
        out.Flow = InstructionFlow::ConditionalJump;
        break;
      default:
        if (instruction.mnemonic == ZYDIS_MNEMONIC_INT3 ||
            instruction.mnemonic == ZYDIS_MNEMONIC_UD2 ||
            instruction.mnemonic == ZYDIS_MNEMONIC_HLT)
          out.Flow = InstructionFlow::Trap;
        return;
    }
    if (instruction.operand_count_visible == 0) return;
    const ZydisDecodedOperand& op = operands[0];
    ZyanU64 absolute = 0;
    if (op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE &&
        ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&instruction, &op, address, &absolute)))
      out.Target = absolute;
    else
      out.Indirect = op.type == ZYDIS_OPERAND_TYPE_REGISTER || op.type == ZYDIS_OPERAND_TYPE_MEMORY;
  }

  void Addresses(const ZydisDecodedInstruction& instruction, const ZydisDecodedOperand* operands,
                 std::uint64_t address, DecodedInstruction& out) const {
    const std::uint64_t mask = is64_ ? ~std::uint64_t{0} : std::uint64_t{0xFFFFFFFF};
    auto add = [&](OperandAddress::Use use, std::uint64_t at) {
      if (out.OperandCount < out.Operands.size()) out.Operands[out.OperandCount++] = {use, at};
    };
    for (std::uint8_t i = 0; i < instruction.operand_count_visible; ++i) {
      const ZydisDecodedOperand& op = operands[i];
      if (op.type == ZYDIS_OPERAND_TYPE_MEMORY) {
        // fs: and gs: lead into thread blocks, not into the images.
        if (op.mem.segment == ZYDIS_REGISTER_FS || op.mem.segment == ZYDIS_REGISTER_GS) continue;
        // An address the operand names outright: an absolute one, or one
        // relative to the instruction pointer.
        std::uint64_t target = 0;
        if (op.mem.base == ZYDIS_REGISTER_NONE && op.mem.index == ZYDIS_REGISTER_NONE &&
            op.mem.disp.has_displacement) {
          target = static_cast<std::uint64_t>(op.mem.disp.value) & mask;
        } else if ((op.mem.base == ZYDIS_REGISTER_RIP || op.mem.base == ZYDIS_REGISTER_EIP) &&
                   op.mem.index == ZYDIS_REGISTER_NONE) {
          ZyanU64 absolute = 0;
          if (!ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&instruction, &op, address, &absolute)))
            continue;
          target = absolute;
        } else {
          continue;
        }
        add(op.mem.type == ZYDIS_MEMOP_TYPE_MEM ? OperandAddress::Use::Read
                                                : OperandAddress::Use::Formed,
            target);
      } else if (op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
        if (op.imm.is_relative) {
          ZyanU64 absolute = 0;
          if (!ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&instruction, &op, address, &absolute)))
            continue;
          add(OperandAddress::Use::Branch, absolute);
        } else {
          add(OperandAddress::Use::Constant, op.imm.value.u & mask);
        }
      }
    }
  }

  std::uint32_t archi_;
  bool is64_;
  ZydisDecoder decoder_;
  ZydisFormatter formatter_;
};

}  // namespace

std::unique_ptr<InstructionSet> MakeX86InstructionSet(bool is64) {
  return std::make_unique<X86InstructionSet>(is64);
}

}  // namespace vv
