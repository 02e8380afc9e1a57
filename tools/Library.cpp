/*
 * Opens a library by probing its PE header to pick an emulated process edition, loading the
 * `before` libraries into that process in order, and then loading the library itself.
 */
#include "tools/Library.h"

#include "inspect/PublicUnit.h"
#include "platform/text/FileName.h"

namespace vv {

Result<OpenedLibrary> OpenLibrary(const std::u16string& fileName,
                                  const std::vector<std::u16string>& before,
                                  std::u16string* failed,
                                  std::shared_ptr<FolderListings> listings) {
  // Set first so every failure names the library, unless a `before` library fails below and
  // overwrites it.
  if (failed != nullptr) *failed = fileName;
  const auto id = ProbePe(fileName);
  const TEdition* edition = id ? EditionForMachine(id->machine) : nullptr;
  if (edition == nullptr && id && id->signatures)
    return Fail("unsupported machine " + MachineName(id->machine));
  // An unrecognised image still goes to the loader in the 32-bit process, so that its own reason
  // is reported.
  if (edition == nullptr) edition = &kEdition32;  // the loader says what is wrong

  OpenedLibrary library;
  library.edition = edition;
  library.process = std::make_unique<Process>(edition->Format);
  if (listings) library.process->ShareFolderListings(std::move(listings));
  // Loaded first so that they take their addresses before the library is placed.
  for (const std::u16string& other : before) {
    auto loaded = library.process->Load(PathOf(other));
    if (!loaded) {
      if (failed != nullptr) *failed = other;
      return loaded.error();
    }
  }
  auto base = library.process->Load(PathOf(fileName));
  if (!base) return base.error();
  library.base = base.value();
  return library;
}

}  // namespace vv
