// libFuzzer target: any bytes, as an export name whose readable C++ name the
// window, the report tool and the JSON batch ask for (Microsoft and Itanium
// schemes alike, mingw's forms included). Whatever the name, demangling it
// ends, within its bounds, and the text it gives stays within what a name of
// its length may print.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "inspect/Demangle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const std::u16string text = vv::DemangledName(name);
  // Demangled text is at most 64 times the name's length plus 1 KiB, and
  // never more than 256 KiB: each byte converts to at most one UTF-16 unit.
  const std::size_t most = size * 64 + 1024 < 256 * 1024 ? size * 64 + 1024 : 256 * 1024;
  if (text.size() > most) std::abort();
  return 0;
}
