#include "inspect/Demangle.h"

#include <llvm/Demangle/Demangle.h>
#include <llvm/Demangle/ItaniumDemangle.h>
#include <llvm/Demangle/MicrosoftDemangle.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <semaphore>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/text/AnsiCodePage.h"

namespace vv {

namespace {

namespace itd = llvm::itanium_demangle;
namespace msd = llvm::ms_demangle;

// What a demangled name may print at most. Real names print up to about
// ten times their length (libstdc++'s "_ZNSsD1Ev"); the ceiling leaves room
// for a function that repeats a long type through back-references, yet a
// few hundred bytes that print gigabytes are stopped.
constexpr std::uint64_t kMaxDemangledBytes = 256 * 1024;
std::uint64_t MaxDemangledBytes(std::size_t nameLength) {
  return std::min<std::uint64_t>(kMaxDemangledBytes, 64 * std::uint64_t{nameLength} + 1024);
}
// The bound below counts generously per node; a tree whose bound exceeds
// this many times the ceiling is not printed at all. The same figure is what
// the Microsoft parser may render while it parses.
constexpr std::uint64_t kBoundSlack = 16;
constexpr std::uint64_t kMaxBoundBytes = kBoundSlack * kMaxDemangledBytes;
// Room for what a node prints besides its children: punctuation, keywords,
// a calling convention, a number.
constexpr std::uint64_t kNodeBytes = 32;
// The longest fixed text of a node: the std:: names that a two-letter
// substitution stands for.
constexpr std::uint64_t kSubstitutionBytes = 80;

std::uint64_t AddCapped(std::uint64_t a, std::uint64_t b) {
  return std::min(a + b, kMaxBoundBytes + 1);  // both stay below 2^23
}
std::uint64_t MulCapped(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > (kMaxBoundBytes + 1) / a) return kMaxBoundBytes + 1;
  return std::min(a * b, kMaxBoundBytes + 1);
}

// What the Microsoft demangler's buffers may still grow by on this thread;
// null when nothing holds them to a budget.
thread_local std::uint64_t* tBufferBudget = nullptr;
struct BudgetSpent {};

class BufferBudget {
 public:
  explicit BufferBudget(std::uint64_t bytes)
      : bytes_(bytes), previous_(std::exchange(tBufferBudget, &bytes_)) {}
  ~BufferBudget() { tBufferBudget = previous_; }
  BufferBudget(const BufferBudget&) = delete;
  BufferBudget& operator=(const BufferBudget&) = delete;

 private:
  std::uint64_t bytes_;
  std::uint64_t* previous_;
};

}  // namespace
}  // namespace vv

// Every buffer of LLVM's Microsoft demangler grows here (the build renames
// its realloc, see BudgetedMicrosoftDemangler.cmake). Its parser renders each
// template name it may refer back to, and a name can refer to names that
// refer to names: each growth is charged to the budget of the name being
// demangled, and a name that would spend more is abandoned, its buffer given
// back and the parse unwound to DemangleMicrosoft. LLVM's code between here
// and there owns nothing else that needs freeing: its nodes live in the
// demangler's arena.
extern "C" void* vv_DemanglerRealloc(void* block, std::size_t size);
extern "C" void* vv_DemanglerRealloc(void* block, std::size_t size) {
  if (std::uint64_t* budget = vv::tBufferBudget; budget != nullptr) {
    if (size > *budget) {
      std::free(block);
      throw vv::BudgetSpent{};
    }
    *budget -= size;
  }
  void* grown = std::realloc(block, size);
  if (grown == nullptr && size != 0) {
    // LLVM would end the program; the name stays mangled instead.
    std::free(block);
    throw std::bad_alloc();
  }
  return grown;
}

namespace vv {

namespace {

// The Itanium parser's nodes live in this arena for one name. Nodes are
// trivially destructible, so the arena only gives back bytes.
class Arena {
 public:
  template <class T, class... Args>
  T* makeNode(Args&&... args) {
    return new (allocate(sizeof(T))) T(std::forward<Args>(args)...);
  }
  void* allocateNodeArray(std::size_t count) { return allocate(count * sizeof(itd::Node*)); }
  void reset() {
    blocks_.clear();
    left_ = 0;
  }

 private:
  static constexpr std::size_t kBlock = 4096;
  void* allocate(std::size_t size) {
    // An empty node array still gets an address of its own: the parser
    // constructs it in place, which it may do before any node is made.
    size = (std::max<std::size_t>(size, 1) + alignof(std::max_align_t) - 1) /
           alignof(std::max_align_t) * alignof(std::max_align_t);
    if (size > left_) {
      const std::size_t bytes = std::max(size, kBlock);
      blocks_.push_back(
          std::make_unique_for_overwrite<std::max_align_t[]>(bytes / sizeof(std::max_align_t) + 1));
      next_ = reinterpret_cast<char*>(blocks_.back().get());
      left_ = bytes;
    }
    void* at = next_;
    next_ += size;
    left_ -= size;
    return at;
  }
  std::vector<std::unique_ptr<std::max_align_t[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

// An upper bound of what a tree prints. Back-references make the tree a
// graph whose shared nodes print once per use; each node's bound is worked
// out once, so the count takes time in the graph's size however much it
// would print. The walk keeps its own stack: a tree as deep as the name is
// long costs it no more of the thread's stack than a flat one.
// `shape(node, each)` calls each(child, times) for every node that `node`
// prints `times` times, and returns what it prints besides them.
template <class Node, class Shape>
std::uint64_t PrintBound(const Node* root, const Shape& shape) {
  if (root == nullptr) return 0;
  std::unordered_map<const Node*, std::uint64_t> bound;
  struct Step {
    const Node* node;
    bool childrenPushed;
  };
  std::vector<Step> todo{{root, false}};
  while (!todo.empty()) {
    const Step step = todo.back();
    if (!step.childrenPushed) {
      // A node met again while its own children are being counted lies on
      // a cycle, which the printer follows no further: it counts as a node
      // without children there.
      if (!bound.try_emplace(step.node, kNodeBytes).second) {
        todo.pop_back();
        continue;
      }
      todo.back().childrenPushed = true;
      shape(step.node, [&](const Node* child, std::uint64_t) {
        if (child != nullptr && !bound.contains(child)) todo.push_back({child, false});
      });
      continue;
    }
    todo.pop_back();
    std::uint64_t children = 0;
    const std::uint64_t own = shape(step.node, [&](const Node* child, std::uint64_t times) {
      if (child != nullptr) children = AddCapped(children, MulCapped(bound.at(child), times));
    });
    bound[step.node] = AddCapped(own, children);
  }
  return bound.at(root);
}

// The largest parameter pack of an Itanium tree: how often an expansion may
// print.
std::size_t LargestPack(const itd::Node* root) {
  std::size_t largest = 0;
  std::vector<const itd::Node*> todo{root};
  std::unordered_map<const itd::Node*, bool> seen;
  while (!todo.empty()) {
    const itd::Node* node = todo.back();
    todo.pop_back();
    if (node == nullptr || !seen.try_emplace(node, true).second) continue;
    node->visit([&](const auto* n) {
      using T = std::remove_cv_t<std::remove_pointer_t<decltype(n)>>;
      if constexpr (std::is_same_v<T, itd::ForwardTemplateReference>) {
        todo.push_back(n->Ref);
      } else {
        n->match([&](const auto&... fields) {
          auto push = [&](const auto& field) {
            using F = std::decay_t<decltype(field)>;
            if constexpr (std::is_convertible_v<F, const itd::Node*>) {
              todo.push_back(field);
            } else if constexpr (std::is_same_v<F, itd::NodeArray>) {
              for (const itd::Node* child : field) todo.push_back(child);
              if constexpr (std::is_same_v<T, itd::ParameterPack>)
                largest = std::max(largest, field.size());
            }
          };
          (push(fields), ...);
        });
      }
    });
  }
  return largest;
}

// What an Itanium node prints: its fields, read through the node's own
// match(), so that every kind is covered as LLVM declares it.
class ItaniumShape {
 public:
  explicit ItaniumShape(std::size_t largestPack) : pack_(std::max<std::size_t>(largestPack, 1)) {}

  template <class Each>
  std::uint64_t operator()(const itd::Node* node, Each each) const {
    std::uint64_t own = kNodeBytes;
    node->visit([&](const auto* n) {
      using T = std::remove_cv_t<std::remove_pointer_t<decltype(n)>>;
      if constexpr (std::is_same_v<T, itd::ForwardTemplateReference>) {
        each(n->Ref, 1);
      } else if constexpr (std::is_same_v<T, itd::ParameterPackExpansion>) {
        each(n->getChild(), pack_);  // once per element of the pack it expands
      } else if constexpr (std::is_same_v<T, itd::SpecialSubstitution> ||
                           std::is_same_v<T, itd::ExpandedSpecialSubstitution>) {
        own = kSubstitutionBytes;
      } else {
        n->match([&](const auto&... fields) { (Field(fields, own, each), ...); });
      }
    });
    return own;
  }

 private:
  template <class F, class Each>
  static void Field(const F& field, std::uint64_t& own, Each& each) {
    // Children are held as `Node*` or `const Node*`: one test for both.
    if constexpr (std::is_convertible_v<F, const itd::Node*>) {
      each(field, 1);
    } else if constexpr (std::is_same_v<F, itd::NodeArray>) {
      for (const itd::Node* child : field) each(child, 1);
      own = AddCapped(own, 2 * std::uint64_t{field.size()});  // ", " between elements
    } else if constexpr (std::is_same_v<F, itd::StringView>) {
      own = AddCapped(own, field.size());
    } else {
      // Flags, qualifiers, numbers: within the node's own bytes. A field of
      // any other kind could hold text or children this count would miss.
      static_assert(std::is_arithmetic_v<F> || std::is_enum_v<F>, "a field the bound must count");
    }
  }

  std::uint64_t pack_;
};

// Prints a tree into a string through the demangler's own output buffer.
template <class Print>
std::string PrintTree(Print print) {
  itd::OutputBuffer out;
  if (!itd::initializeOutputBuffer(nullptr, nullptr, out, 1024)) return {};
  print(out);
  std::string text(out.getBuffer(), out.getCurrentPosition());
  std::free(out.getBuffer());
  return text;
}

std::string DemangleItanium(std::string_view name, std::uint64_t limit) {
  itd::ManglingParser<Arena> parser(name.data(), name.data() + name.size());
  const itd::Node* root = parser.parse();
  if (root == nullptr) return {};
  if (PrintBound<itd::Node>(root, ItaniumShape(LargestPack(root))) > limit) return {};
  return PrintTree([&](itd::OutputBuffer& out) { root->print(out); });
}

// What a Microsoft node prints, kind by kind.
struct MicrosoftShape {
  template <class Each>
  std::uint64_t operator()(const msd::Node* node, Each each) const {
    using K = msd::NodeKind;
    auto identifier = [&](const msd::IdentifierNode& n) { each(n.TemplateParams, 1); };
    auto symbol = [&](const msd::SymbolNode& n) { each(n.Name, 1); };
    std::uint64_t own = kNodeBytes;
    switch (node->kind()) {
      case K::FunctionSignature:
      case K::ThunkSignature: {
        const auto& n = static_cast<const msd::FunctionSignatureNode&>(*node);
        each(n.ReturnType, 1);
        each(n.Params, 1);
        return own;
      }
      case K::NamedIdentifier: {
        const auto& n = static_cast<const msd::NamedIdentifierNode&>(*node);
        identifier(n);
        own = AddCapped(own, n.Name.size());
        return own;
      }
      case K::LiteralOperatorIdentifier: {
        const auto& n = static_cast<const msd::LiteralOperatorIdentifierNode&>(*node);
        identifier(n);
        own = AddCapped(own, n.Name.size());
        return own;
      }
      case K::DynamicStructorIdentifier: {
        const auto& n = static_cast<const msd::DynamicStructorIdentifierNode&>(*node);
        identifier(n);
        each(n.Variable, 1);
        each(n.Name, 1);
        return own;
      }
      case K::ConversionOperatorIdentifier: {
        const auto& n = static_cast<const msd::ConversionOperatorIdentifierNode&>(*node);
        identifier(n);
        each(n.TargetType, 1);
        return own;
      }
      case K::StructorIdentifier: {
        const auto& n = static_cast<const msd::StructorIdentifierNode&>(*node);
        identifier(n);
        each(n.Class, 1);
        return own;
      }
      case K::Identifier:
      case K::VcallThunkIdentifier:
      case K::LocalStaticGuardIdentifier:
      case K::IntrinsicFunctionIdentifier:
      case K::RttiBaseClassDescriptor:
        identifier(static_cast<const msd::IdentifierNode&>(*node));
        return own;
      case K::PointerType: {
        const auto& n = static_cast<const msd::PointerTypeNode&>(*node);
        each(n.ClassParent, 1);
        each(n.Pointee, 1);
        return own;
      }
      case K::TagType:
        each(static_cast<const msd::TagTypeNode&>(*node).QualifiedName, 1);
        return own;
      case K::ArrayType: {
        const auto& n = static_cast<const msd::ArrayTypeNode&>(*node);
        each(n.Dimensions, 1);
        each(n.ElementType, 1);
        return own;
      }
      case K::Custom:
        each(static_cast<const msd::CustomTypeNode&>(*node).Identifier, 1);
        return own;
      case K::NodeArray: {
        const auto& n = static_cast<const msd::NodeArrayNode&>(*node);
        for (std::size_t i = 0; i < n.Count; ++i) each(n.Nodes[i], 1);
        own = AddCapped(own, 2 * std::uint64_t{n.Count});
        return own;
      }
      case K::QualifiedName:
        each(static_cast<const msd::QualifiedNameNode&>(*node).Components, 1);
        return own;
      case K::TemplateParameterReference:
        each(static_cast<const msd::TemplateParameterReferenceNode&>(*node).Symbol, 1);
        return own;
      case K::SpecialTableSymbol: {
        const auto& n = static_cast<const msd::SpecialTableSymbolNode&>(*node);
        symbol(n);
        each(n.TargetName, 1);
        return own;
      }
      case K::EncodedStringLiteral: {
        const auto& n = static_cast<const msd::EncodedStringLiteralNode&>(*node);
        symbol(n);
        own = AddCapped(own, n.DecodedString.size());
        return own;
      }
      case K::VariableSymbol: {
        const auto& n = static_cast<const msd::VariableSymbolNode&>(*node);
        symbol(n);
        each(n.Type, 1);
        return own;
      }
      case K::FunctionSymbol: {
        const auto& n = static_cast<const msd::FunctionSymbolNode&>(*node);
        symbol(n);
        each(n.Signature, 1);
        return own;
      }
      case K::Md5Symbol:
      case K::LocalStaticGuardVariable:
        symbol(static_cast<const msd::SymbolNode&>(*node));
        return own;
      case K::PrimitiveType:
      case K::IntrinsicType:
      case K::IntegerLiteral:
      case K::Unknown:
        return own;
    }
    return kMaxBoundBytes + 1;  // a kind this count does not know: no promise
  }
};

// The whole name was read. A table's `{for …}` list ends with an '@' of its
// own that LLVM's parser leaves unread, though it prints the table; bytes
// after a complete name otherwise make it no mangled name of ours, though
// llvm-undname would print the part it understood.
bool ReadWhole(const msd::SymbolNode& root, itd::StringView rest) {
  if (rest.empty()) return true;
  return root.kind() == msd::NodeKind::SpecialTableSymbol &&
         static_cast<const msd::SpecialTableSymbolNode&>(root).TargetName != nullptr &&
         rest == itd::StringView("@");
}

std::string DemangleMicrosoft(std::string_view name, std::uint64_t limit) {
  msd::Demangler demangler;
  itd::StringView rest(name.data(), name.data() + name.size());
  const msd::SymbolNode* root = nullptr;
  try {
    // What the parser renders of template names is held to what the tree
    // may print.
    const BufferBudget budget(limit);
    root = demangler.parse(rest);
  } catch (const BudgetSpent&) {
    return {};
  }
  if (demangler.Error || root == nullptr || !ReadWhole(*root, rest)) return {};
  if (PrintBound<msd::Node>(root, MicrosoftShape{}) > limit) return {};
  try {
    // The printer writes through the same buffers: the bound is checked by
    // what it really writes, too.
    const BufferBudget budget(limit);
    return PrintTree([&](itd::OutputBuffer& out) { root->output(out, msd::OF_Default); });
  } catch (const BudgetSpent&) {
    return {};
  }
}

// LLVM's own test of an Itanium encoding: "_Z" after one to four
// underscores ("__Z" is how an i686 object spells it).
bool IsItaniumEncoding(std::string_view name) {
  const std::size_t z = name.find_first_not_of('_');
  return z > 0 && z <= 4 && z < name.size() && name[z] == 'Z';
}

// mingw's i686 stdcall functions keep their "@<bytes of arguments>" in the
// export table; the mangled name is what comes before it.
std::string_view WithoutStdcallSuffix(std::string_view name) {
  const std::size_t at = name.rfind('@');
  if (at == std::string_view::npos || at + 1 == name.size()) return name;
  const std::string_view digits = name.substr(at + 1);
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return name;
  return name.substr(0, at);
}

std::string Demangle(std::string_view name) {
  const std::uint64_t limit = kBoundSlack * MaxDemangledBytes(name.size());
  std::string text;
  try {
    if (!name.empty() && name.front() == '?') {
      text = DemangleMicrosoft(name, limit);
    } else if (IsItaniumEncoding(name)) {
      text = DemangleItanium(name, limit);
      if (text.empty()) text = DemangleItanium(WithoutStdcallSuffix(name), limit);
    }
  } catch (const std::bad_alloc&) {
    return {};
  }
  return text;
}

// The parsers and printers recurse once per nesting level, and a level can
// take a single byte of the name: a name needs this much stack per byte
// (with room for the sanitizers' larger frames), and this much besides for
// its caller, the conversion and the frames above the recursion.
constexpr std::size_t kStackPerByte = 8 * 1024;
constexpr std::size_t kStackBesides = 1024 * 1024;
constexpr std::size_t StackFor(std::size_t nameLength) {
  return nameLength * kStackPerByte + kStackBesides;
}
// Names no longer than this are demangled where they are when the thread's
// stack cannot be found.
constexpr std::size_t kOnAnyStack = 256;

// The lowest address this thread's stack may grow to, found once per thread;
// null when the system does not say.
const char* StackLimit() {
  thread_local const char* const limit = []() -> const char* {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
    void* low = nullptr;
    std::size_t size = 0;
    std::size_t guard = 0;
    const bool known = pthread_attr_getstack(&attr, &low, &size) == 0 &&
                       pthread_attr_getguardsize(&attr, &guard) == 0;
    pthread_attr_destroy(&attr);
    return known ? static_cast<const char*>(low) + guard : nullptr;
  }();
  return limit;
}

// Whether the stack below the caller holds `bytes` more.
bool StackHolds(std::size_t bytes, std::size_t nameLength) {
  const char* limit = StackLimit();
  if (limit == nullptr) return nameLength <= kOnAnyStack;
  const char* here = static_cast<const char*>(__builtin_frame_address(0));
  return here > limit && static_cast<std::size_t>(here - limit) >= bytes;
}

std::atomic<std::size_t> gStackThreadsStarted{0};
// Counts the fork()s this process came from: a child has none of its
// parent's other threads.
std::atomic<unsigned> gForkGeneration{0};

// A thread whose stack holds the deepest name DemangledName accepts, kept
// for the one thread that asked for it (a report's worker, the window's
// thread) until that thread ends: work is handed over one piece at a time
// and the asking thread waits for it, so each worker keeps its own, and a
// table of long names costs one thread rather than one per name.
class StackThread {
 public:
  // This thread's, started on first use; null when it cannot be made.
  static StackThread* OfThisThread() {
    static const bool watchingForks =
        pthread_atfork(nullptr, nullptr, [] { gForkGeneration.fetch_add(1); }) == 0;
    static_cast<void>(watchingForks);
    thread_local std::unique_ptr<StackThread> mine;
    if (mine != nullptr && mine->generation_ != gForkGeneration.load()) {
      // Its thread stayed behind in the parent; the object is left as it is,
      // since nothing here could join that thread.
      static_cast<void>(mine.release());
    }
    if (mine == nullptr) {
      auto made = std::unique_ptr<StackThread>(new StackThread);
      if (!made->Start()) return nullptr;
      mine = std::move(made);
    }
    return mine.get();
  }

  ~StackThread() {
    work_ = nullptr;  // tells the thread to end
    handedOver_.release();
    pthread_join(thread_, nullptr);
  }
  StackThread(const StackThread&) = delete;
  StackThread& operator=(const StackThread&) = delete;

  // Runs `work` there and waits for it; what it throws is thrown here.
  void Run(const std::function<void()>& work) {
    work_ = &work;
    handedOver_.release();
    finished_.acquire();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  StackThread() = default;

  bool Start() {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    // The thread's own frames come on top of what the deepest name needs.
    const bool started =
        pthread_attr_setstacksize(&attr, StackFor(kMaxMangledNameLength) + kStackBesides) == 0 &&
        pthread_create(&thread_, &attr, &StackThread::Main, this) == 0;
    pthread_attr_destroy(&attr);
    if (started) gStackThreadsStarted.fetch_add(1);
    generation_ = gForkGeneration.load();
    return started;
  }

  static void* Main(void* arg) {
    auto* self = static_cast<StackThread*>(arg);
    for (;;) {
      self->handedOver_.acquire();
      if (self->work_ == nullptr) return nullptr;
      try {
        (*self->work_)();
      } catch (...) {
        self->failure_ = std::current_exception();
      }
      self->finished_.release();
    }
  }

  std::binary_semaphore handedOver_{0};
  std::binary_semaphore finished_{0};
  const std::function<void()>* work_ = nullptr;
  std::exception_ptr failure_;
  pthread_t thread_{};
  unsigned generation_ = 0;
};

}  // namespace

std::u16string DemangledName(std::string_view name) {
  if (name.size() > kMaxMangledNameLength) return {};
  // The demangler reads up to a NUL; a name never holds one.
  if (name.find('\0') != std::string_view::npos) return {};
  std::string text;
  if (StackHolds(StackFor(name.size()), name.size())) {
    text = Demangle(name);
  } else {
    StackThread* deep = StackThread::OfThisThread();
    // Without a stack that deep the name stays as it is.
    if (deep == nullptr) return {};
    deep->Run([&] { text = Demangle(name); });
  }
  if (text.empty() || text.size() > MaxDemangledBytes(name.size())) return {};
  return AnsiToUnicode(text);
}

bool WithDemanglingStack(const std::function<void()>& work) {
  if (StackHolds(StackFor(kMaxMangledNameLength), kMaxMangledNameLength)) {
    work();
    return true;
  }
  StackThread* deep = StackThread::OfThisThread();
  if (deep == nullptr) return false;
  deep->Run(work);
  return true;
}

std::size_t DemanglingThreadsStarted() { return gStackThreadsStarted.load(); }

}  // namespace vv
