#pragma once
// Listing code in the tests: what DisasmFunction makes of an address, the
// text a listing shows for an address, and a fixture library loaded in a
// process of its own width, so one test can hold a 32-bit and a 64-bit one
// side by side.

#include <cstdint>
#include <cstdio>
#include <string>

#include "inspect/PublicUnit.h"
#include "platform/loader/Process.h"
#include "tests/support/Fixtures.h"

namespace vv::test {

// An address as an operand shows it: every hexadecimal digit of the
// process's pointer width.
inline std::u16string AddressText(std::uint64_t address, const PeFormat& format) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", static_cast<int>(2 * format.pointerSize),
                static_cast<unsigned long long>(address));
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

// The listing from `address` in the current process.
inline TStrings ListAt(std::uint64_t address, bool withOpcode) {
  TStrings lines;
  DisasmFunction(CurrentProcess(), address, lines, withOpcode);
  return lines;
}

// A fixture library in a process of the given width. The process is made
// current only while it lists, so it never hides the test's own.
class FixtureProcess {
 public:
  FixtureProcess(const PeFormat& format, const std::string& dll)
      : process_(format), base_(process_.LoadLibrary(Fixture(dll))) {}
  FixtureProcess(const FixtureProcess&) = delete;
  FixtureProcess& operator=(const FixtureProcess&) = delete;

  HMODULE Base() const { return base_; }
  FARPROC At(const char* name) const { return process_.GetProcAddress(base_, name); }
  // Where the export `name` is, `offset` bytes on, as the listing shows it.
  std::u16string AddressOf(const char* name, std::uint64_t offset = 0) const {
    return AddressText(At(name) + offset, process_.Format());
  }
  TStrings List(const char* name, bool withOpcode) {
    UseProcess current(process_);
    return ListAt(At(name), withOpcode);
  }

 private:
  Process process_;
  HMODULE base_;
};

}  // namespace vv::test
