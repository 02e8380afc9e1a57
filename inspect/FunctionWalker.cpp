#include "inspect/FunctionWalker.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <tuple>

#include "inspect/Annotation.h"
#include "inspect/FunctionBounds.h"
#include "inspect/InstructionSet.h"
#include "platform/loader/Process.h"
#include "platform/loader/ReadWindow.h"

namespace vv {

namespace {

// Instructions looked at before an indirect jump for its table's form.
constexpr std::size_t kSwitchPathLength = 16;

// A set of addresses that empties in constant time, so a walk of a few
// instructions does not pay for the largest walk before it. Nor does it
// probe the table that walk left: keys scatter over all of it, and a table
// grown for thousands of addresses is out of the nearest cache. A walk that
// used a sliver of a large table leaves the next one a small table.
class AddressSet {
 public:
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t generation = 0;
  };

  void Reset() {
    if (slots_.size() > kSmall && size_ * 64 < slots_.size()) {
      slots_.assign(kSmall, Slot{});
      generation_ = 1;
    } else if (++generation_ == 0) {  // wrapped: every slot could look current
      std::fill(slots_.begin(), slots_.end(), Slot{});
      generation_ = 1;
    }
    size_ = 0;
  }
  bool Contains(std::uint64_t key) const {
    if (slots_.empty()) return false;
    for (std::size_t i = Hash(key);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& s = slots_[i];
      if (s.generation != generation_) return false;
      if (s.key == key) return true;
    }
  }
  // The free slot key would take, or nullptr when key is in the set: one
  // probe both asks and, with Keep, adds. Nothing else may be added between
  // the two.
  Slot* Vacancy(std::uint64_t key) {
    if (2 * (size_ + 1) > slots_.size()) Grow();
    for (std::size_t i = Hash(key);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& s = slots_[i];
      if (s.generation != generation_) return &s;
      if (s.key == key) return nullptr;
    }
  }
  void Keep(Slot* slot, std::uint64_t key) {
    *slot = Slot{key, generation_};
    ++size_;
  }
  void Insert(std::uint64_t key) {
    if (Slot* slot = Vacancy(key)) Keep(slot, key);
  }

 private:
  static constexpr std::size_t kSmall = 1024;

  std::size_t Hash(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & (slots_.size() - 1);
  }
  // Rare: kept out of the probe every instruction makes.
  [[gnu::noinline]] void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(64, old.size() * 2), Slot{});
    const std::uint32_t live = generation_;
    generation_ = 1;
    size_ = 0;
    for (const Slot& s : old)
      if (s.generation == live) Insert(s.key);
  }
  std::vector<Slot> slots_;
  std::uint32_t generation_ = 1;
  std::size_t size_ = 0;
};

}  // namespace

struct FunctionWalker::State {
  AddressSet decoded;  // where an instruction was decoded
  AddressSet called;   // targets of calls seen
  std::vector<std::uint64_t> work;
  std::vector<std::uint64_t> leaders;                             // where followed branches land
  std::vector<std::pair<std::uint64_t, std::uint64_t>> switches;  // (jump, target)
  std::vector<std::uint64_t> path;     // the end of the current straight line, for table forms
  std::vector<std::uint64_t> joined;   // first pieces of cold parts taken in
  std::vector<std::uint64_t> entries;  // a table's targets
  // Each straight line decoded: where it starts, and its instructions'
  // place in the graph. Lines never overlap (one stops where it meets
  // code already decoded), so ordering them orders their instructions.
  struct Line {
    std::uint64_t start;
    std::uint32_t begin, end;
  };
  std::vector<Line> lines;
  std::vector<GraphInstruction> ordered;
};

FunctionWalker::FunctionWalker(const Process& process, bool annotate)
    : process_(process), annotate_(annotate), state_(std::make_unique<State>()) {}

FunctionWalker::~FunctionWalker() = default;

namespace {

bool IsCode(const SectionInfo* s) {
  return s != nullptr && (s->characteristics & (kScnMemExecute | kScnCntCode)) != 0;
}

void Note(FunctionGraph& graph, std::uint64_t at, WalkNoteKind kind, std::uint64_t target = 0,
          std::uint32_t count = 0) {
  graph.Notes.push_back({at, kind, target, count});
}

}  // namespace

void FunctionWalker::Walk(const InstructionSet& set, std::uint64_t entry, FunctionGraph& graph,
                          std::size_t maxInstructions, bool withEdges) {
  graph.Clear();
  graph.Entry = entry;
  State& st = *state_;
  st.decoded.Reset();
  st.called.Reset();
  st.work.clear();
  st.leaders.clear();
  st.switches.clear();
  st.joined.clear();
  st.lines.clear();

  const auto module = entry == 0 ? std::nullopt : process_.ModuleAt(entry);
  if (!module) {
    Note(graph, entry, WalkNoteKind::NoCode);
    return;
  }
  const SectionInfo* entrySection = process_.SectionAt(entry);
  if (entrySection != nullptr && !IsCode(entrySection)) {
    graph.DataSection = entrySection->name;
    const std::uint64_t left = std::min<std::uint64_t>(process_.SectionBytesAt(entry), 64);
    const ByteView bytes = process_.Memory().readUpTo(entry, left);
    graph.DataBytes.assign(bytes.data(), bytes.data() + bytes.size());
    Note(graph, entry, WalkNoteKind::NotCode);
    return;
  }

  const std::uint64_t mask =
      process_.Format().is64() ? ~std::uint64_t{0} : std::uint64_t{0xFFFFFFFF};
  const FunctionBounds bounds(process_, entry);
  const auto own = bounds.At(entry);
  std::uint64_t lowest = entry;
  std::uint64_t switchBudget = kMaxSwitchEntries;
  const std::uint64_t longest = set.MaxLength();
  ReadWindow code(process_.Memory(), longest);
  DecodedInstruction decoded;

  // Code the walk may go to at all: the module's own code (or the region
  // of the entry, where that is no section). Most branches land in the
  // entry's own section, which sections never overlap: that much is
  // answered without a look-up.
  std::uint64_t ownStart = 0, ownSize = 0;
  if (entrySection != nullptr && entrySection->rva < module->headers->sizeOfImage) {
    ownStart = module->base + entrySection->rva;
    ownSize = std::min<std::uint64_t>(entrySection->size,
                                      module->headers->sizeOfImage - entrySection->rva);
  }
  auto isCode = [&](std::uint64_t target) {
    if (target - ownStart < ownSize) return true;
    const auto m = process_.ModuleAt(target);
    if (!m || m->base != module->base) return false;
    const SectionInfo* s = process_.SectionAt(target);
    return s == entrySection || IsCode(s);
  };
  const std::uint64_t nextExport = process_.NextExportAfter(entry);
  auto isOtherExport = [&](std::uint64_t target) {
    if (target > entry && target < nextExport) return false;
    return target != entry && process_.ExportAt(target).has_value();
  };
  auto inOwnPieces = [&](std::uint64_t target) {
    if (!own) return false;
    const auto piece = bounds.At(target);
    if (!piece) return false;
    return piece->Primary == own->Primary ||
           std::find(st.joined.begin(), st.joined.end(), piece->Primary) != st.joined.end();
  };
  // The import slot the instruction at `at` jumps through, if it is an
  // indirect jump that reads one.
  auto importSlotJumpedThrough = [&](std::uint64_t at) -> std::optional<std::uint64_t> {
    const ByteView window = process_.Memory().readUpTo(at, longest);
    DecodedInstruction jump;
    if (set.Decode(window, at, at, false, true, jump) <= 0) return std::nullopt;
    if (jump.Flow != InstructionFlow::Jump || !jump.Indirect) return std::nullopt;
    for (std::size_t i = 0; i < jump.OperandCount; ++i)
      if (jump.Operands[i].use == OperandAddress::Use::Read &&
          process_.ImportAt(jump.Operands[i].address))
        return jump.Operands[i].address;
    return std::nullopt;
  };
  // An import thunk: a jump through an import slot, or the instructions
  // the set knows as one (ARM64's adrp, ldr, br).
  auto isImportThunk = [&](std::uint64_t target) {
    if (const auto slot =
            set.ThunkSlot(process_.Memory().readUpTo(target, InstructionSet::kThunkBytes), target);
        slot && process_.ImportAt(*slot))
      return true;
    return importSlotJumpedThrough(target).has_value();
  };
  auto follow = [&](std::uint64_t target) {
    st.leaders.push_back(target);
    if (!st.decoded.Contains(target)) st.work.push_back(target);
  };
  // A conditional branch: followed, unless it leaves the module's code or
  // is a conditional tail call to another export.
  auto takeConditional = [&](std::uint64_t at, std::uint64_t target) {
    if (!isCode(target)) {
      Note(graph, at, WalkNoteKind::OutsideCode, target);
      return false;
    }
    if (isOtherExport(target)) {
      Note(graph, at, WalkNoteKind::ConditionalTail, target);
      return false;
    }
    if (own && !inOwnPieces(target))
      if (const auto piece = bounds.At(target)) st.joined.push_back(piece->Primary);
    follow(target);
    return true;
  };
  // A direct jump: followed while it stays in the function.
  auto takeJump = [&](std::uint64_t at, std::uint64_t target) {
    if (!isCode(target)) {
      Note(graph, at, WalkNoteKind::OutsideCode, target);
      return false;
    }
    // Code the walk already holds is the function's, wherever it lies.
    if (st.decoded.Contains(target) && !isOtherExport(target)) {
      follow(target);
      return true;
    }
    bool tail = isOtherExport(target) || st.called.Contains(target);
    if (!tail && own) {
      tail = !inOwnPieces(target);
    } else if (!tail) {
      // No piece of the table holds the entry (an x86 image, or a leaf
      // function): another function's first piece, code before everything
      // reached so far, or an import thunk is somewhere else.
      const auto piece = bounds.At(target);
      tail = (piece && piece->Begin == target) || target < lowest || isImportThunk(target);
    }
    if (tail) {
      Note(graph, at, WalkNoteKind::TailCall, target);
      return false;
    }
    follow(target);
    return true;
  };
  std::size_t lineBegin = 0;  // the current straight line's first instruction
  auto takeSwitch = [&](std::uint64_t at) {
    // The line's last instructions, up to the jump: the line's are the
    // last ones in the graph.
    const std::size_t from = std::max<std::size_t>(
        lineBegin, graph.Instructions.size() -
                       std::min<std::size_t>(graph.Instructions.size(), kSwitchPathLength));
    st.path.clear();
    for (std::size_t i = from; i < graph.Instructions.size(); ++i)
      st.path.push_back(graph.Instructions[i].Address);
    const auto table = set.FindJumpTable(process_.Memory(), st.path);
    if (!table) {
      // A jump through an import slot leaves for another module.
      if (const auto slot = importSlotJumpedThrough(at))
        Note(graph, at, WalkNoteKind::ImportTailCall, *slot);
      else
        Note(graph, at, WalkNoteKind::IndirectJump);
      return;
    }
    if (table->Unbounded || table->Count == 0 || table->Count > kMaxJumpTableEntries ||
        table->Count > switchBudget) {
      Note(graph, at, WalkNoteKind::SwitchTooLarge, table->Table,
           static_cast<std::uint32_t>(std::min<std::uint64_t>(table->Count, 0xFFFFFFFF)));
      return;
    }
    const auto bytes = process_.Memory().read(table->Table, table->Count * table->EntrySize);
    const auto tableModule = process_.ModuleAt(table->Table);
    if (!bytes || !tableModule || tableModule->base != module->base) {
      Note(graph, at, WalkNoteKind::IndirectJump, table->Table);
      return;
    }
    switchBudget -= table->Count;
    st.entries.clear();
    for (std::uint64_t i = 0; i < table->Count; ++i) {
      std::uint64_t e = *bytes->word(i * table->EntrySize, table->EntrySize);
      if (table->Signed && table->EntrySize < 8) {
        const unsigned shift = 64 - 8 * table->EntrySize;
        e = static_cast<std::uint64_t>(static_cast<std::int64_t>(e << shift) >> shift);
      }
      st.entries.push_back((table->Base + e * table->Scale) & mask);
    }
    std::sort(st.entries.begin(), st.entries.end());
    st.entries.erase(std::unique(st.entries.begin(), st.entries.end()), st.entries.end());
    Note(graph, at, WalkNoteKind::SwitchTable, table->Table,
         static_cast<std::uint32_t>(table->Count));
    for (std::uint64_t target : st.entries) {
      if (!isCode(target) || (own && !inOwnPieces(target))) {
        Note(graph, at, WalkNoteKind::OutsideCode, target);
        continue;
      }
      st.switches.emplace_back(at, target);
      follow(target);
    }
  };

  st.work.push_back(entry);
  while (!st.work.empty() && !graph.Truncated) {
    std::uint64_t at = st.work.back();
    st.work.pop_back();
    if (st.decoded.Contains(at)) continue;
    const std::uint64_t start = at;
    const auto begin = static_cast<std::uint32_t>(graph.Instructions.size());
    lineBegin = begin;
    // One straight line from here, within the section that holds it.
    const std::uint64_t section = process_.SectionBytesAt(at);
    const std::uint64_t end = at + section;
    // Where the function's piece that holds this line ends: falling past it
    // (after a call that does not return, most often) is said once.
    std::uint64_t pieceEnd = 0;
    if (own)
      if (const auto piece = bounds.At(at); piece && inOwnPieces(at)) pieceEnd = piece->End;
    // What a set carries from one instruction to the next (registers an
    // address is built in) holds along one straight line only.
    decoded.KnownRegisters = 0;
    for (;;) {
      AddressSet::Slot* vacancy = st.decoded.Vacancy(at);
      if (vacancy == nullptr) break;  // joins code already walked
      if (graph.Instructions.size() >= maxInstructions) {
        graph.Truncated = true;
        Note(graph, at, WalkNoteKind::Ceiling);
        break;
      }
      const std::uint64_t left = std::min(end - at, longest);
      const ByteView window = left == 0 ? ByteView() : code.readUpTo(at, left);
      const int length = window.empty()
                             ? OUT_OF_BLOCK
                             : set.Decode(window, at, at, left < longest, annotate_, decoded);
      if (length == OUT_OF_BLOCK) {
        Note(graph, graph.Instructions.size() > begin ? graph.Instructions.back().Address : at,
             WalkNoteKind::SectionEnd);
        break;
      }
      st.decoded.Keep(vacancy, at);
      lowest = std::min(lowest, at);
      // Filled where it lies: a record put together on the stack and copied
      // would be read back whole right after its fields were written one by
      // one, which the processor cannot forward and waits for.
      GraphInstruction& g = graph.Instructions.emplace_back();
      g.Address = at;
      g.TextOffset = static_cast<std::uint32_t>(graph.Strings.size());
      g.TextLength = static_cast<std::uint16_t>(decoded.TextLength);
      g.Length = static_cast<std::uint8_t>(
          length < 0 ? std::min<std::size_t>(set.UnitLength(), window.size()) : length);
      // Text and bytes side by side.
      graph.Strings.append(decoded.Text, g.TextLength);
      graph.Strings.append(window.data(), g.Length);
      if (length < 0) {
        g.Undecodable = true;
        Note(graph, at, WalkNoteKind::Undecodable);
        break;
      }
      g.Flow = decoded.Flow;
      g.Indirect = decoded.Indirect;
      if (decoded.Target) g.Target = *decoded.Target & mask;
      if (annotate_) {
        const std::string named = DescribeTargets(process_, decoded, &set);
        g.AnnotationOffset = static_cast<std::uint32_t>(graph.Strings.size());
        g.AnnotationLength =
            static_cast<std::uint16_t>(std::min<std::size_t>(named.size(), 0xFFFF));
        graph.Strings.append(named.data(), g.AnnotationLength);
      }
      const std::uint64_t next = at + static_cast<std::uint64_t>(length);
      bool goesOn = true;
      switch (g.Flow) {
        case InstructionFlow::Next:
          break;
        case InstructionFlow::Call:
          if (g.Target != 0) st.called.Insert(g.Target);
          break;
        case InstructionFlow::ConditionalJump:
          if (g.Target != 0) g.FollowedTarget = takeConditional(at, g.Target);
          break;
        case InstructionFlow::Jump:
          goesOn = false;
          if (g.Target != 0)
            g.FollowedTarget = takeJump(at, g.Target);
          else if (g.Indirect)
            takeSwitch(at);
          break;
        case InstructionFlow::Return:
        case InstructionFlow::Trap:
          goesOn = false;
          break;
      }
      if (!goesOn) break;
      if ((next & mask) != next || next >= end) {
        Note(graph, at, WalkNoteKind::SectionEnd);
        break;
      }
      if (next == pieceEnd) {
        const auto piece = bounds.At(next);
        if (piece && inOwnPieces(next)) {
          pieceEnd = piece->End;  // on into the next piece of the function
        } else {
          Note(graph, at, WalkNoteKind::LeavesFunction);
          pieceEnd = 0;
        }
      }
      at = next;
    }
    if (graph.Instructions.size() > begin)
      st.lines.push_back({start, begin, static_cast<std::uint32_t>(graph.Instructions.size())});
  }

  // The lines in address order give the instructions in address order, at
  // the cost of one copy each rather than a sort.
  if (st.lines.size() > 1) {
    std::sort(st.lines.begin(), st.lines.end(),
              [](const State::Line& a, const State::Line& b) { return a.start < b.start; });
    st.ordered.clear();
    for (const State::Line& line : st.lines)
      st.ordered.insert(st.ordered.end(), graph.Instructions.begin() + line.begin,
                        graph.Instructions.begin() + line.end);
    graph.Instructions.swap(st.ordered);
  }
  graph.CutIntoBlocks(st.leaders, st.switches, withEdges);
}

}  // namespace vv
