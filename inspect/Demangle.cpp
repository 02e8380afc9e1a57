#include "inspect/Demangle.h"

#include <llvm/Demangle/Demangle.h>
#include <llvm/Demangle/ItaniumDemangle.h>
#include <llvm/Demangle/MicrosoftDemangle.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <type_traits>
#include <unordered_map>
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
// this many times the ceiling is not printed at all.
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
    size = (size + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
           alignof(std::max_align_t);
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

// An upper bound of what an Itanium tree prints. Back-references make the
// tree a graph whose shared nodes print once per use; each node's bound is
// worked out once, so the count takes time in the graph's size however much
// it would print.
class ItaniumBound {
 public:
  explicit ItaniumBound(std::size_t maxPack) : maxPack_(std::max<std::size_t>(maxPack, 1)) {}

  std::uint64_t Of(const itd::Node* node) {
    if (node == nullptr) return 0;
    auto [it, fresh] = memo_.try_emplace(node, kNodeBytes);
    if (!fresh) return it->second;  // known, or on the path (a cycle prints no further)
    std::uint64_t bytes = kNodeBytes;
    node->visit([&](const auto* n) {
      using T = std::remove_cv_t<std::remove_pointer_t<decltype(n)>>;
      if constexpr (std::is_same_v<T, itd::ForwardTemplateReference>) {
        bytes = AddCapped(bytes, Of(n->Ref));
      } else if constexpr (std::is_same_v<T, itd::ParameterPackExpansion>) {
        // The child prints once per element of the pack it expands.
        bytes = AddCapped(bytes, MulCapped(Of(n->getChild()), maxPack_));
      } else if constexpr (std::is_same_v<T, itd::SpecialSubstitution> ||
                           std::is_same_v<T, itd::ExpandedSpecialSubstitution>) {
        bytes = kSubstitutionBytes;
      } else {
        n->match([&](const auto&... fields) { ((bytes = AddCapped(bytes, Field(fields))), ...); });
      }
    });
    memo_[node] = bytes;
    return bytes;
  }

 private:
  std::uint64_t Field(const itd::Node* child) { return Of(child); }
  std::uint64_t Field(const itd::NodeArray& array) {
    std::uint64_t bytes = 0;
    for (const itd::Node* child : array) bytes = AddCapped(bytes, AddCapped(2, Of(child)));
    return bytes;
  }
  std::uint64_t Field(const itd::StringView& text) { return text.size(); }
  template <class T>
  std::uint64_t Field(const T&) {
    return 0;  // flags, qualifiers, numbers: within the node's own bytes
  }

  std::size_t maxPack_;
  std::unordered_map<const itd::Node*, std::uint64_t> memo_;
};

// The largest parameter pack of the tree: how often an expansion may print.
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
  ItaniumBound bound(LargestPack(root));
  if (bound.Of(root) > limit) return {};
  return PrintTree([&](itd::OutputBuffer& out) { root->print(out); });
}

// The same bound for the Microsoft scheme's tree, whose back-references
// share nodes in the same way.
class MicrosoftBound {
 public:
  std::uint64_t Of(const msd::Node* node) {
    if (node == nullptr) return 0;
    auto [it, fresh] = memo_.try_emplace(node, kNodeBytes);
    if (!fresh) return it->second;
    const std::uint64_t bytes = AddCapped(kNodeBytes, Children(*node));
    memo_[node] = bytes;
    return bytes;
  }

 private:
  std::uint64_t Sum(std::initializer_list<std::uint64_t> parts) {
    std::uint64_t bytes = 0;
    for (std::uint64_t part : parts) bytes = AddCapped(bytes, part);
    return bytes;
  }
  std::uint64_t Identifier(const msd::IdentifierNode& n) { return Of(n.TemplateParams); }
  std::uint64_t Symbol(const msd::SymbolNode& n) { return Of(n.Name); }
  std::uint64_t Signature(const msd::FunctionSignatureNode& n) {
    return Sum({Of(n.ReturnType), Of(n.Params)});
  }

  std::uint64_t Children(const msd::Node& node) {
    using K = msd::NodeKind;
    switch (node.kind()) {
      case K::FunctionSignature:
      case K::ThunkSignature:
        return Signature(static_cast<const msd::FunctionSignatureNode&>(node));
      case K::NamedIdentifier: {
        const auto& n = static_cast<const msd::NamedIdentifierNode&>(node);
        return Sum({Identifier(n), n.Name.size()});
      }
      case K::LiteralOperatorIdentifier: {
        const auto& n = static_cast<const msd::LiteralOperatorIdentifierNode&>(node);
        return Sum({Identifier(n), n.Name.size()});
      }
      case K::DynamicStructorIdentifier: {
        const auto& n = static_cast<const msd::DynamicStructorIdentifierNode&>(node);
        return Sum({Identifier(n), Of(n.Variable), Of(n.Name)});
      }
      case K::ConversionOperatorIdentifier: {
        const auto& n = static_cast<const msd::ConversionOperatorIdentifierNode&>(node);
        return Sum({Identifier(n), Of(n.TargetType)});
      }
      case K::StructorIdentifier: {
        const auto& n = static_cast<const msd::StructorIdentifierNode&>(node);
        return Sum({Identifier(n), Of(n.Class)});
      }
      case K::Identifier:
      case K::VcallThunkIdentifier:
      case K::LocalStaticGuardIdentifier:
      case K::IntrinsicFunctionIdentifier:
      case K::RttiBaseClassDescriptor:
        return Identifier(static_cast<const msd::IdentifierNode&>(node));
      case K::PointerType: {
        const auto& n = static_cast<const msd::PointerTypeNode&>(node);
        return Sum({Of(n.ClassParent), Of(n.Pointee)});
      }
      case K::TagType:
        return Of(static_cast<const msd::TagTypeNode&>(node).QualifiedName);
      case K::ArrayType: {
        const auto& n = static_cast<const msd::ArrayTypeNode&>(node);
        return Sum({Of(n.Dimensions), Of(n.ElementType)});
      }
      case K::Custom:
        return Of(static_cast<const msd::CustomTypeNode&>(node).Identifier);
      case K::NodeArray: {
        const auto& n = static_cast<const msd::NodeArrayNode&>(node);
        std::uint64_t bytes = 0;
        for (std::size_t i = 0; i < n.Count; ++i) bytes = Sum({bytes, 2, Of(n.Nodes[i])});
        return bytes;
      }
      case K::QualifiedName:
        return Of(static_cast<const msd::QualifiedNameNode&>(node).Components);
      case K::TemplateParameterReference:
        return Of(static_cast<const msd::TemplateParameterReferenceNode&>(node).Symbol);
      case K::SpecialTableSymbol: {
        const auto& n = static_cast<const msd::SpecialTableSymbolNode&>(node);
        return Sum({Symbol(n), Of(n.TargetName)});
      }
      case K::EncodedStringLiteral: {
        const auto& n = static_cast<const msd::EncodedStringLiteralNode&>(node);
        return Sum({Symbol(n), n.DecodedString.size()});
      }
      case K::VariableSymbol: {
        const auto& n = static_cast<const msd::VariableSymbolNode&>(node);
        return Sum({Symbol(n), Of(n.Type)});
      }
      case K::FunctionSymbol: {
        const auto& n = static_cast<const msd::FunctionSymbolNode&>(node);
        return Sum({Symbol(n), Of(n.Signature)});
      }
      case K::Md5Symbol:
      case K::LocalStaticGuardVariable:
        return Symbol(static_cast<const msd::SymbolNode&>(node));
      case K::PrimitiveType:
      case K::IntrinsicType:
      case K::IntegerLiteral:
      case K::Unknown:
        return 0;
    }
    return kMaxBoundBytes + 1;  // a kind this walk does not know: no promise
  }

  std::unordered_map<const msd::Node*, std::uint64_t> memo_;
};

std::string DemangleMicrosoft(std::string_view name, std::uint64_t limit) {
  msd::Demangler demangler;
  itd::StringView rest(name.data(), name.data() + name.size());
  const msd::SymbolNode* root = demangler.parse(rest);
  // Bytes after a complete name make it no mangled name of ours, though
  // llvm-undname would print the part it understood.
  if (demangler.Error || root == nullptr || !rest.empty()) return {};
  if (MicrosoftBound().Of(root) > limit) return {};
  return PrintTree([&](itd::OutputBuffer& out) { root->output(out, msd::OF_Default); });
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

// The demangler recurses once per nesting level, and a level can take a
// single byte of the name; a long name gets a thread whose stack holds as
// many levels as it has bytes (memory is only committed as it is used).
constexpr std::size_t kOnCallersStack = 256;
constexpr std::size_t kStackPerByte = 8 * 1024;
// Set on a thread that WithDemanglingStack made.
thread_local bool tLargeStack = false;

template <class F>
bool RunWithStack(std::size_t stackBytes, F& work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  const bool started =
      pthread_attr_setstacksize(&attr, stackBytes) == 0 && pthread_create(
                                                               &thread, &attr,
                                                               [](void* arg) -> void* {
                                                                 (*static_cast<F*>(arg))();
                                                                 return nullptr;
                                                               },
                                                               &work) == 0;
  pthread_attr_destroy(&attr);
  if (started) pthread_join(thread, nullptr);
  return started;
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

}  // namespace

std::u16string DemangledName(std::string_view name) {
  if (name.size() > kMaxMangledNameLength) return {};
  // The demangler reads up to a NUL; a name never holds one.
  if (name.find('\0') != std::string_view::npos) return {};
  std::string text;
  if (name.size() <= kOnCallersStack || tLargeStack) {
    text = Demangle(name);
  } else {
    auto work = [&] { text = Demangle(name); };
    // Without a thread of that size the name stays as it is.
    if (!RunWithStack(name.size() * kStackPerByte + (1u << 20), work)) return {};
  }
  if (text.empty() || text.size() > MaxDemangledBytes(name.size())) return {};
  return AnsiToUnicode(text);
}

bool WithDemanglingStack(const std::function<void()>& work) {
  std::exception_ptr failure;
  auto run = [&] {
    tLargeStack = true;
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  };
  if (!RunWithStack(kMaxMangledNameLength * kStackPerByte + (1u << 20), run)) return false;
  if (failure) std::rethrow_exception(failure);
  return true;
}

}  // namespace vv
