// libFuzzer target: any bytes, taken as a library image, are identified,
// mapped in a process of the kind their header names, their exports
// enumerated and listed with their targets named, as the window and the
// report tool would.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/ListExports.h"
#include "platform/loader/PeImage.h"
#include "platform/loader/Process.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vv::ByteView bytes(data, size);
  const auto id = vv::IdentifyPe(bytes);
  // x64 and ARM64 images go to the 64-bit process, as the tool sends them.
  const bool wide = id && vv::FormatForMachine(vv::kPe32Plus, id.value().machine) != nullptr;
  vv::Process process(wide ? vv::kPe32Plus : vv::kPe32);
  // A folder that does not exist: forwarders are parsed and looked for,
  // and nothing is found or read from disk.
  const std::u16string name = u"/nonexistent-vv-fuzz/fuzz.dll";
  auto base = process.LoadImage(bytes, "/nonexistent-vv-fuzz/fuzz.dll");
  if (!base) return 0;
  vv::fuzz::ListSomeExports(process, base.value(), name);
  return 0;
}
