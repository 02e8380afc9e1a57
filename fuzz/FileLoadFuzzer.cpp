// libFuzzer target: any bytes, as a library file the window or the report
// tool opens by its path. The file is a memory file opened through
// /proc/self/fd, so the loader takes its usual way for files: probe the
// header for the process kind, LoadLibraryW, pages made from the file as
// they are read (and relocated page by page when the image cannot sit at its
// preferred base). Its exports are then enumerated and the first few listed
// with their targets named.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/ListExports.h"
#include "inspect/Edition.h"
#include "inspect/PublicUnit.h"
#include "platform/loader/Process.h"

namespace {

// One memory file for the whole run, rewritten for each input.
int MemoryFile() {
  static const int fd = [] {
    const int made = ::memfd_create("fuzz.dll", MFD_CLOEXEC);
    if (made < 0) std::abort();
    return made;
  }();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = MemoryFile();
  if (::ftruncate(fd, 0) != 0) std::abort();
  for (std::size_t written = 0; written < size;) {
    const ssize_t n = ::pwrite(fd, data + written, size - written, static_cast<off_t>(written));
    if (n <= 0) std::abort();
    written += static_cast<std::size_t>(n);
  }
  const std::string narrow = "/proc/self/fd/" + std::to_string(fd);
  const std::u16string path(narrow.begin(), narrow.end());

  // The process kind the header asks for, as the report tool chooses it.
  const auto id = vv::ProbePe(path);
  const vv::TEdition* edition = id ? vv::EditionForMachine(id->machine) : nullptr;
  vv::ScopedProcess process(edition != nullptr ? edition->Format : vv::kPe32);
  const vv::HMODULE base = vv::LoadLibraryW(path);
  if (base == 0) return 0;
  vv::fuzz::ListSomeExports(process.get(), base, path);
  return 0;
}
