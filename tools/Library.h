#pragma once
// A library opened for the tool, in an emulated process of the kind its
// header names: a 32-bit one for x86, a 64-bit one for x64.

#include <memory>
#include <string>
#include <vector>

#include "inspect/Edition.h"
#include "platform/loader/Process.h"
#include "platform/loader/Result.h"

namespace vv {

struct OpenedLibrary {
  const TEdition* edition = nullptr;
  std::unique_ptr<Process> process;
  HMODULE base = 0;
};

// The library at `fileName`, or why it cannot be opened: a PE image of a
// machine neither process runs is named as such ("unsupported machine
// ARM64"); anything else gets the loader's reason. The libraries `before`
// are loaded into its process first, in their order, as the window holds
// the libraries opened before one: they take their room in the address
// space, and the library is relocated where they sit. When one of them
// cannot be loaded, `failed` (if given) names it; otherwise it is the
// library itself that failed. With `listings`, forwarders look for their
// libraries in those folder listings (shared by a batch) rather than read
// the folders again.
Result<OpenedLibrary> OpenLibrary(const std::u16string& fileName,
                                  const std::vector<std::u16string>& before = {},
                                  std::u16string* failed = nullptr,
                                  std::shared_ptr<FolderListings> listings = nullptr);

}  // namespace vv
