// ARM64 code, decoded by LLVM's MC disassembler (the AArch64 target, with
// the extensions Windows on ARM code uses up to ARMv8.5: LSE atomics, RCpc,
// pointer authentication) and written by its printer in our own form:
// one space after the mnemonic, hexadecimal in upper case, branch targets
// as absolute addresses of sixteen digits, as the x64 listings show them.
//
// Every instruction is four bytes, so what it does to the flow, its target
// and the addresses its operands form are read from its fields here; LLVM
// says whether the word is an instruction, writes its text and names the
// registers it writes. Writing the text is most of the cost, and the text of
// an instruction that does not name an address relative to itself depends on
// its word alone: each set keeps the texts of the words it has met.

#include <llvm/MC/MCAsmInfo.h>
#include <llvm/MC/MCContext.h>
#include <llvm/MC/MCDisassembler/MCDisassembler.h>
#include <llvm/MC/MCInst.h>
#include <llvm/MC/MCInstPrinter.h>
#include <llvm/MC/MCInstrInfo.h>
#include <llvm/MC/MCRegisterInfo.h>
#include <llvm/MC/MCSubtargetInfo.h>
#include <llvm/MC/MCTargetOptions.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Support/raw_ostream.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "inspect/InstructionSet.h"
#include "platform/loader/AddressSpace.h"

namespace vv {

namespace {

constexpr const char* kTriple = "aarch64-pc-windows-msvc";
constexpr const char* kFeatures = "+v8.5a,+lse,+rcpc,+pauth";

// What LLVM knows of the target, made once and only read afterwards: every
// set of every thread shares it.
struct Target {
  const llvm::Target* target = nullptr;
  std::unique_ptr<llvm::MCRegisterInfo> registers;
  std::unique_ptr<llvm::MCAsmInfo> asmInfo;
  std::unique_ptr<llvm::MCSubtargetInfo> subtarget;
  std::unique_ptr<llvm::MCInstrInfo> instructions;
  // LLVM register -> general-purpose register number (0..30), -1 for others.
  std::vector<signed char> gpr;

  static const Target& Get() {
    static const Target shared;
    return shared;
  }

 private:
  Target() {
    LLVMInitializeAArch64TargetInfo();
    LLVMInitializeAArch64TargetMC();
    LLVMInitializeAArch64Disassembler();
    std::string error;
    target = llvm::TargetRegistry::lookupTarget(kTriple, error);
    if (target == nullptr) throw std::runtime_error("no AArch64 decoder: " + error);
    registers.reset(target->createMCRegInfo(kTriple));
    llvm::MCTargetOptions options;
    asmInfo.reset(target->createMCAsmInfo(*registers, kTriple, options));
    subtarget.reset(target->createMCSubtargetInfo(kTriple, "", kFeatures));
    instructions.reset(target->createMCInstrInfo());
    gpr.assign(registers->getNumRegs(), -1);
    for (unsigned r = 1; r < registers->getNumRegs(); ++r) {
      const std::string name = registers->getName(r);
      if (name == "FP") gpr[r] = 29;
      if (name == "LR") gpr[r] = 30;
      if (name.size() < 2 || (name[0] != 'X' && name[0] != 'W')) continue;
      if (name.find_first_not_of("0123456789", 1) != std::string::npos) continue;
      const int n = std::stoi(name.substr(1));
      if (n <= 30) gpr[r] = static_cast<signed char>(n);
    }
  }
};

std::int64_t SignExtend(std::uint64_t value, unsigned bits) {
  const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
  return static_cast<std::int64_t>((value ^ sign) - sign);
}

// The instructions that name an address relative to their own: the field
// that holds the offset (cleared to find the text's cached part) and where
// they lead.
struct Relative {
  std::uint32_t offsetBits = 0;  // 0: not relative
  std::uint64_t target = 0;
};

Relative RelativeOf(std::uint32_t w, std::uint64_t pc) {
  if ((w & 0x7C000000) == 0x14000000)  // B, BL
    return {0x03FFFFFF, pc + SignExtend(w & 0x03FFFFFF, 26) * 4};
  if ((w & 0xFF000010) == 0x54000000 ||  // B.cond
      (w & 0x7E000000) == 0x34000000 ||  // CBZ, CBNZ
      (w & 0x3B000000) == 0x18000000)    // LDR, LDRSW, PRFM (literal)
    return {0x00FFFFE0, pc + SignExtend((w >> 5) & 0x7FFFF, 19) * 4};
  if ((w & 0x7E000000) == 0x36000000)  // TBZ, TBNZ
    return {0x0007FFE0, pc + SignExtend((w >> 5) & 0x3FFF, 14) * 4};
  const std::uint64_t immediate = ((w >> 5) & 0x7FFFF) << 2 | ((w >> 29) & 3);
  if ((w & 0x9F000000) == 0x10000000)  // ADR
    return {0x60FFFFE0, pc + SignExtend(immediate, 21)};
  if ((w & 0x9F000000) == 0x90000000)  // ADRP
    return {0x60FFFFE0, (pc & ~std::uint64_t{0xFFF}) + SignExtend(immediate, 21) * 4096};
  return {};
}

void Classify(std::uint32_t w, DecodedInstruction& out) {
  out.Flow = InstructionFlow::Next;
  if ((w & 0x7C000000) == 0x14000000) {
    out.Flow = (w & 0x80000000) != 0 ? InstructionFlow::Call : InstructionFlow::Jump;
  } else if ((w & 0xFF000010) == 0x54000000) {
    // Conditions 14 and 15 ("al", "nv") always branch.
    out.Flow = (w & 0xF) >= 14 ? InstructionFlow::Jump : InstructionFlow::ConditionalJump;
  } else if ((w & 0x7E000000) == 0x34000000 || (w & 0x7E000000) == 0x36000000) {
    out.Flow = InstructionFlow::ConditionalJump;
  } else if ((w & 0xFE1F0000) == 0xD61F0000) {
    // Branches through a register: BR, BLR, RET, ERET, DRPS and their
    // authenticating forms, told apart by the opc field.
    switch ((w >> 21) & 0xF) {
      case 0:
      case 8:
        out.Flow = InstructionFlow::Jump;
        out.Indirect = true;
        break;
      case 1:
      case 9:
        out.Flow = InstructionFlow::Call;
        out.Indirect = true;
        break;
      case 2:
      case 4:
      case 5:
        out.Flow = InstructionFlow::Return;
        break;
      default:
        break;
    }
  } else if ((w & 0xFFE0001F) == 0xD4200000 ||  // BRK
             (w & 0xFFE0001F) == 0xD4400000 ||  // HLT
             (w & 0xFFFF0000) == 0x00000000) {  // UDF
    out.Flow = InstructionFlow::Trap;
  }
}

// LLVM's text in our form: "mnemonic operands", hexadecimal in upper case.
std::size_t Tidy(const char* text, std::size_t length, char* out, std::size_t room) {
  std::size_t i = 0;
  while (i < length && (text[i] == '\t' || text[i] == ' ')) ++i;
  std::size_t n = 0;
  bool hex = false;  // inside the digits after "0x"
  for (; i < length && n + 1 < room; ++i) {
    char c = text[i] == '\t' ? ' ' : text[i];
    if (hex && std::isxdigit(static_cast<unsigned char>(c)))
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    else
      hex = false;
    out[n++] = c;
    if (c == 'x' && n >= 2 && out[n - 2] == '0' &&
        (n < 3 || !std::isalnum(static_cast<unsigned char>(out[n - 3]))))
      hex = true;
  }
  out[n] = '\0';
  return n;
}

int Unknown(DecodedInstruction& out) {
  std::memcpy(out.Text, "???", 4);
  out.TextLength = 3;
  out.Flow = InstructionFlow::Next;
  out.Indirect = false;
  out.Target.reset();
  out.Length = UNKNOWN_OPCODE;
  return out.Length;
}

class AArch64InstructionSet final : public InstructionSet {
 public:
  AArch64InstructionSet()
      : target_(Target::Get()),
        context_(llvm::Triple(kTriple), target_.asmInfo.get(), target_.registers.get(),
                 target_.subtarget.get()),
        disassembler_(target_.target->createMCDisassembler(*target_.subtarget, context_)),
        printer_(target_.target->createMCInstPrinter(llvm::Triple(kTriple), 0, *target_.asmInfo,
                                                     *target_.instructions, *target_.registers)) {
    printer_->setPrintImmHex(true);
  }

  std::size_t MaxLength() const override { return 4; }
  std::size_t UnitLength() const override { return 4; }
  std::uint32_t Archi() const override { return 64; }

  int Decode(ByteView bytes, std::uint64_t address, std::uint64_t shown, bool cut,
             bool withOperands, DecodedInstruction& out) const override {
    out.Target.reset();
    out.Indirect = false;
    out.OperandCount = 0;
    if (bytes.size() < 4) {
      if (cut) return out.Length = OUT_OF_BLOCK;
      ForgetRegisters(out);
      return Unknown(out);
    }
    const std::uint32_t w = *bytes.le32(0);
    // Targets in the text count from the shown address, those handed on
    // from the real one.
    const Relative relative = RelativeOf(w, address);
    const std::uint32_t key = w & ~relative.offsetBits;
    Entry& entry = Cached(key);
    const bool hit = entry.state != Entry::kEmpty && entry.key == key;
    if (hit && entry.state == Entry::kInvalid) {
      ForgetRegisters(out);
      return Unknown(out);
    }
    // The registers an instruction writes come from LLVM: what the
    // annotation follows is decoded in full.
    llvm::MCInst instruction;
    if (!hit || withOperands) {
      std::uint64_t size = 0;
      const auto status = disassembler_->getInstruction(
          instruction, size, llvm::ArrayRef<std::uint8_t>(bytes.data(), 4), shown, llvm::nulls());
      if (status == llvm::MCDisassembler::Fail) {
        Remember(entry, key, Entry::kInvalid, "", 0);
        ForgetRegisters(out);
        return Unknown(out);
      }
    }
    std::size_t length = 0;
    if (hit) {
      length = entry.length;
      std::memcpy(out.Text, entry.text.data(), length);
    } else {
      length = Print(instruction, relative.offsetBits != 0, shown, out.Text, sizeof out.Text);
      if (length < entry.text.size()) Remember(entry, key, Entry::kText, out.Text, length);
    }
    if (relative.offsetBits != 0) {
      const int wrote = std::snprintf(out.Text + length, sizeof out.Text - length, "0x%016llX",
                                      static_cast<unsigned long long>(RelativeOf(w, shown).target));
      length += static_cast<std::size_t>(wrote);
    }
    out.Text[length] = '\0';
    out.TextLength = length;
    out.Length = 4;
    Classify(w, out);
    if (relative.offsetBits != 0 && out.Flow != InstructionFlow::Next) out.Target = relative.target;
    if (withOperands) Addresses(w, relative, instruction, out);
    return 4;
  }

  // ARM64 jump tables in the bounded forms compilers emit:
  //   cmp wI, #N; b.hi default (or b.hs, N entries)
  //   adrp xT, table; add xT, xT, #off        (or adr xT, table)
  //   ldrb/ldrh/ldr/ldrsw wE, [xT, xI(, lsl #s)]
  //   adr xB, base                            (or adrp + add)
  //   add xJ, xB, xE(, sxtw)|lsl #2
  //   br xJ
  std::optional<JumpTable> FindJumpTable(const AddressSpace& memory,
                                         std::span<const std::uint64_t> path) const override {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> words;  // address, word
    words.reserve(path.size());
    for (const std::uint64_t at : path) {
      const auto bytes = memory.read(at, 4);
      if (!bytes) return std::nullopt;
      words.emplace_back(at, *bytes->le32(0));
    }
    if (words.empty()) return std::nullopt;
    const std::uint32_t br = words.back().second;
    if ((br & 0xFFFFFC1F) != 0xD61F0000) return std::nullopt;
    std::size_t at = words.size() - 1;
    // The instruction before `before` that last writes register r.
    auto lastWrite = [&](unsigned r, std::size_t before) -> std::optional<std::size_t> {
      for (std::size_t i = before; i-- > 0;)
        if (Writes(words[i].second, r)) return i;
      return std::nullopt;
    };
    // The address r holds at `before`: from adr, or adrp and an add of its page.
    auto address = [&](unsigned r, std::size_t before) -> std::optional<std::uint64_t> {
      auto i = lastWrite(r, before);
      if (!i) return std::nullopt;
      const auto [pc, w] = words[*i];
      if ((w & 0x9F000000) == 0x10000000 || (w & 0x9F000000) == 0x90000000)
        return RelativeOf(w, pc).target;
      if ((w & 0xFF800000) == 0x91000000) {  // add xD, xN, #imm
        const std::uint64_t offset = std::uint64_t{(w >> 10) & 0xFFF} << ((w >> 22) & 1 ? 12 : 0);
        auto j = lastWrite((w >> 5) & 31, *i);
        if (!j || (words[*j].second & 0x9F000000) != 0x90000000) return std::nullopt;
        return RelativeOf(words[*j].second, words[*j].first).target + offset;
      }
      return std::nullopt;
    };
    const unsigned target = (br >> 5) & 31;
    auto addAt = lastWrite(target, at);
    if (!addAt) return std::nullopt;
    const std::uint32_t add = words[*addAt].second;
    JumpTable table;
    unsigned baseReg = 0, entryReg = 0;
    if ((add & 0xFFE00000) == 0x8B000000 && ((add >> 10) & 0x3F) == 2) {  // add xJ, xB, xE, lsl #2
      baseReg = (add >> 5) & 31;
      entryReg = (add >> 16) & 31;
    } else if ((add & 0xFFE00000) == 0x8B200000 && ((add >> 10) & 7) == 2 &&
               (((add >> 13) & 7) == 2 || ((add >> 13) & 7) == 6 || ((add >> 13) & 7) == 3)) {
      baseReg = (add >> 5) & 31;  // add xJ, xB, wE, uxtw|sxtw|uxtx #2
      entryReg = (add >> 16) & 31;
      table.Signed = ((add >> 13) & 7) == 6;
    } else {
      return std::nullopt;
    }
    table.Scale = 4;
    // The entry: a load with a register offset from the table.
    auto loadAt = lastWrite(entryReg, *addAt);
    if (!loadAt) return std::nullopt;
    const std::uint32_t load = words[*loadAt].second;
    if ((load & 0x3F200C00) != 0x38200800) return std::nullopt;
    const unsigned size = load >> 30, opc = (load >> 22) & 3;
    if (opc == 0 || size == 3 || (opc == 3 && size == 2)) return std::nullopt;
    table.EntrySize = static_cast<std::uint8_t>(1u << size);
    table.Signed = table.Signed || opc >= 2;
    auto base = address(baseReg, *addAt);
    auto entries = address((load >> 5) & 31, *loadAt);
    if (!base || !entries) return std::nullopt;
    table.Base = *base;
    table.Table = *entries;
    // The bound: the last cmp with an immediate before a b.hi or b.hs. A
    // table without one is found but not read.
    table.Unbounded = true;
    for (std::size_t i = *loadAt; i-- > 0;) {
      const std::uint32_t w = words[i].second;
      if ((w & 0xFF000010) != 0x54000000) continue;
      const unsigned cond = w & 0xF;
      if (cond != 8 && cond != 2) continue;  // hi, hs
      for (std::size_t k = i; k-- > 0;) {
        const std::uint32_t c = words[k].second;
        if ((c & 0x7F80001F) != 0x7100001F) continue;  // cmp wN|xN, #imm (subs zr)
        const std::uint64_t bound = std::uint64_t{(c >> 10) & 0xFFF} << ((c >> 22) & 1 ? 12 : 0);
        table.Count = cond == 8 ? bound + 1 : bound;
        table.Unbounded = table.Count == 0;
        break;
      }
      break;
    }
    return table;
  }

  std::optional<std::uint64_t> ThunkSlot(ByteView bytes, std::uint64_t address) const override {
    // The import thunk the linker writes: adrp xN, page; ldr xN, [xN, #off]; br xN.
    auto w0 = bytes.le32(0), w1 = bytes.le32(4), w2 = bytes.le32(8);
    if (!w0 || !w1 || !w2 || (*w0 & 0x9F000000) != 0x90000000) return std::nullopt;
    const std::uint32_t reg = *w0 & 31;
    if ((*w1 & 0xFFC00000) != 0xF9400000 || ((*w1 >> 5) & 31) != reg || (*w1 & 31) != reg ||
        *w2 != (0xD61F0000 | reg << 5))
      return std::nullopt;
    return RelativeOf(*w0, address).target + (((*w1 >> 10) & 0xFFF) << 3);
  }

 private:
  struct Entry {
    static constexpr std::uint8_t kEmpty = 0, kText = 1, kInvalid = 2;
    std::uint32_t key = 0;
    std::uint8_t state = kEmpty;
    std::uint8_t length = 0;
    std::array<char, 58> text{};
  };
  // A few thousand words cover the hot part of a library's code.
  static constexpr std::size_t kEntries = 8192;

  Entry& Cached(std::uint32_t key) const {
    if (!cache_) cache_ = std::make_unique<Entry[]>(kEntries);
    const std::uint32_t slot = (key * 0x9E3779B1u) >> (32 - 13);
    return cache_[slot];
  }

  static void Remember(Entry& entry, std::uint32_t key, std::uint8_t state, const char* text,
                       std::size_t length) {
    entry.key = key;
    entry.state = state;
    entry.length = static_cast<std::uint8_t>(length);
    std::memcpy(entry.text.data(), text, length);
  }

  // Writes the instruction's text at `out`; of a relative one only the part
  // before its target, which is always the last operand.
  std::size_t Print(const llvm::MCInst& instruction, bool relative, std::uint64_t shown, char* out,
                    std::size_t room) const {
    llvm::SmallString<96> text;
    llvm::raw_svector_ostream stream(text);
    printer_->printInst(&instruction, shown, "", *target_.subtarget, stream);
    std::size_t length = Tidy(text.data(), text.size(), out, room);
    if (relative) {
      const char* space = std::strrchr(out, ' ');
      if (space != nullptr) length = static_cast<std::size_t>(space - out) + 1;
    }
    return length;
  }

  // Whether the instruction `w` writes general register `reg`, as LLVM names
  // what it writes; an undecodable word may write anything.
  bool Writes(std::uint32_t w, unsigned reg) const {
    std::uint8_t bytes[4] = {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
                             static_cast<std::uint8_t>(w >> 16),
                             static_cast<std::uint8_t>(w >> 24)};
    llvm::MCInst instruction;
    std::uint64_t size = 0;
    if (disassembler_->getInstruction(instruction, size, llvm::ArrayRef<std::uint8_t>(bytes, 4), 0,
                                      llvm::nulls()) == llvm::MCDisassembler::Fail)
      return true;
    const llvm::MCInstrDesc& desc = target_.instructions->get(instruction.getOpcode());
    auto named = [&](unsigned r) {
      return r != 0 && r < target_.gpr.size() && target_.gpr[r] == static_cast<int>(reg);
    };
    for (unsigned i = 0; i < desc.getNumDefs() && i < instruction.getNumOperands(); ++i)
      if (instruction.getOperand(i).isReg() && named(instruction.getOperand(i).getReg()))
        return true;
    for (unsigned i = 0; i < desc.getNumImplicitDefs(); ++i)
      if (named(desc.getImplicitDefs()[i])) return true;
    return false;
  }

  static void ForgetRegisters(DecodedInstruction& out) { out.KnownRegisters = 0; }

  // The addresses the operands form. ARM64 builds an address in two steps,
  // adrp (the page) then add or a load's offset, so the registers adrp set
  // are followed from one instruction to the next of the same walk, until
  // something else writes them or the flow leaves.
  void Addresses(std::uint32_t w, const Relative& relative, const llvm::MCInst& instruction,
                 DecodedInstruction& out) const {
    auto add = [&](OperandAddress::Use use, std::uint64_t at) {
      if (out.OperandCount < out.Operands.size()) out.Operands[out.OperandCount++] = {use, at};
    };
    auto value = [&](unsigned reg) -> std::optional<std::uint64_t> {
      if (reg > 30 || (out.KnownRegisters & (1u << reg)) == 0) return std::nullopt;
      return out.Registers[reg];
    };
    std::optional<std::pair<unsigned, std::uint64_t>> sets;  // what this one leaves known
    if (relative.offsetBits != 0) {
      if ((w & 0x9F000000) == 0x90000000)
        sets = std::make_pair(w & 31, relative.target);  // ADRP: only the page
      else if ((w & 0x9F000000) == 0x10000000)
        add(OperandAddress::Use::Formed, relative.target);  // ADR
      else if ((w & 0x3B000000) == 0x18000000)
        add(OperandAddress::Use::Read, relative.target);  // a literal load (PRFM too: harmless)
      else
        add(OperandAddress::Use::Branch, relative.target);
    } else if ((w & 0xFF800000) == 0x91000000) {
      // ADD (immediate, 64-bit): the page's offset.
      const std::uint64_t offset = std::uint64_t{(w >> 10) & 0xFFF} << ((w >> 22) & 1 ? 12 : 0);
      if (auto base = value((w >> 5) & 31)) {
        add(OperandAddress::Use::Formed, *base + offset);
        sets = std::make_pair(w & 31, *base + offset);
      }
    } else if ((w & 0x3B000000) == 0x39000000) {
      // A load or store with an unsigned offset, scaled by its size.
      unsigned scale = w >> 30;
      if ((w & 0x04000000) != 0 && (w & 0x00800000) != 0 && scale == 0) scale = 4;  // 128-bit
      if (auto base = value((w >> 5) & 31))
        add(OperandAddress::Use::Read, *base + (std::uint64_t{(w >> 10) & 0xFFF} << scale));
    }
    // What the instruction writes is no longer known; a call may change any
    // register, and after a jump the next line is reached from elsewhere.
    if (out.Flow == InstructionFlow::Call || out.Flow == InstructionFlow::Jump ||
        out.Flow == InstructionFlow::Return || out.Flow == InstructionFlow::Trap) {
      out.KnownRegisters = 0;
    } else {
      const llvm::MCInstrDesc& desc = target_.instructions->get(instruction.getOpcode());
      for (unsigned i = 0; i < desc.getNumDefs() && i < instruction.getNumOperands(); ++i)
        Forget(instruction.getOperand(i), out);
      for (unsigned i = 0; i < desc.getNumImplicitDefs(); ++i)
        ForgetRegister(desc.getImplicitDefs()[i], out);
      // Writeback forms name the base among the uses.
      if ((w & 0x3A000000) == 0x28000000 || (w & 0x3B200400) == 0x38000400) {
        const unsigned base = (w >> 5) & 31;
        if (base <= 30) out.KnownRegisters &= ~(1u << base);
      }
    }
    if (sets && sets->first <= 30) {
      out.Registers[sets->first] = sets->second;
      out.KnownRegisters |= 1u << sets->first;
    }
  }

  void Forget(const llvm::MCOperand& operand, DecodedInstruction& out) const {
    if (operand.isReg()) ForgetRegister(operand.getReg(), out);
  }
  void ForgetRegister(unsigned reg, DecodedInstruction& out) const {
    if (reg == 0 || reg >= target_.gpr.size() || target_.gpr[reg] < 0) return;
    out.KnownRegisters &= ~(1u << target_.gpr[reg]);
  }

  const Target& target_;
  llvm::MCContext context_;
  std::unique_ptr<llvm::MCDisassembler> disassembler_;
  std::unique_ptr<llvm::MCInstPrinter> printer_;
  // Filled as words are met: the set belongs to one walk at a time.
  mutable std::unique_ptr<Entry[]> cache_;
};

}  // namespace

std::unique_ptr<InstructionSet> MakeAArch64InstructionSet() {
  return std::make_unique<AArch64InstructionSet>();
}

}  // namespace vv
