#pragma once
// Readable C++ names: the demangled text of an export name mangled by the
// Microsoft or the Itanium scheme (mingw's forms included), by LLVM's
// demangler. The name table's bytes stay what the look-up and the report
// use; this text is only for people.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vv {

// Longer names are left mangled: the demangler recurses once per nesting
// level, and no export of a real library comes near this.
inline constexpr std::size_t kMaxMangledNameLength = 16 * 1024;

// The demangled text of `name`, converted with the ANSI code page like the
// name itself; empty when the name is not a mangled C++ name, does not
// demangle, or would demangle to text out of all proportion to its length
// (back-references can make a few hundred bytes print gigabytes).
std::u16string DemangledName(std::string_view name);

// Runs `work` where the stack holds the deepest name DemangledName accepts:
// on this thread when its stack is that deep, else on a thread kept for this
// one (the same for every call from it, and the one DemangledName hands its
// long names to), waiting for it; what `work` throws is thrown here. False,
// without running it, when no such thread can be made.
bool WithDemanglingStack(const std::function<void()>& work);

// How many threads with a stack for deep names have been started so far:
// at most one per thread that demangled a name too deep for its own stack.
std::size_t DemanglingThreadsStarted();

}  // namespace vv
