#pragma once
// The emulated 32-bit process: the images of the libraries it has loaded,
// mapped in one address space, and the two look-ups the system makes of them
// (load a library, find an export by name).
//
// Nothing of a library runs: an image is mapped and relocated, never
// initialised, and its imports are not resolved. Opening a hostile file is
// therefore as safe as reading it. Images are never unmapped, so an address
// handed out stays readable for the life of the process.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/loader/AddressSpace.h"
#include "platform/loader/ByteView.h"
#include "platform/loader/PeImage.h"

namespace vv {

using HMODULE = std::uint32_t;  // base address of a mapped image; 0 is no module
using FARPROC = std::uint32_t;  // address in the process; 0 is none

class Process {
 public:
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  // Maps the library at `path` and returns its base, or 0. The same file
  // (same device and inode) returns the module it gave the first time.
  HMODULE LoadLibrary(const std::filesystem::path& path);
  // Maps an image held in memory. `path` names the file it stands for; its
  // folder is where forwarders look for other libraries (none when empty).
  HMODULE LoadImage(ByteView file, const std::filesystem::path& path = {});

  // Address of the export `name`, following forwarders; 0 when it cannot be
  // resolved.
  FARPROC GetProcAddress(HMODULE module, std::string_view name);
  FARPROC GetProcAddressByOrdinal(HMODULE module, std::uint32_t ordinal);

  // The names of the module's export name table that can be read inside its
  // image, in table order: an unset entry (RVA 0), a name without its NUL
  // within kMaxExportNameLength bytes and the image are left out, and at
  // most kMaxExportNames entries are read. These are the names the look-up
  // knows.
  std::vector<std::string_view> ExportNames(HMODULE module);

  const AddressSpace& Memory() const { return memory_; }

  // The readable bytes from addr to the end of the section that holds it
  // (or of the headers, or of the gap up to the next section); empty when
  // addr lies in no loaded image.
  ByteView SectionSpanAt(std::uint32_t addr) const;

  // Why the last LoadLibrary or LoadImage that answered 0 failed.
  const std::string& LastError() const { return lastError_; }

 private:
  struct ExportIndex;
  struct Module;

  HMODULE Map(ByteView file, const std::filesystem::path& path);
  HMODULE Refuse(std::string why);
  Module* Find(HMODULE module) const;
  const ExportIndex& Exports(Module& module);
  FARPROC AddressOfFunction(Module& module, std::uint32_t index, int depth);
  FARPROC ResolveForwarder(Module& from, std::string_view forwarder, int depth);
  HMODULE FindSibling(const std::string& folder, std::string_view name);

  AddressSpace memory_;
  std::map<HMODULE, std::unique_ptr<Module>> modules_;
  std::map<std::pair<std::uint64_t, std::uint64_t>, HMODULE> byFile_;  // (device, inode)
  // Folder -> lower-case file name -> file name, read once per folder.
  std::map<std::string, std::unordered_map<std::string, std::string>> folders_;
  // Folder + "/" + lower-case name a forwarder gave -> the module it found (0: none).
  std::unordered_map<std::string, HMODULE> siblings_;
  std::string lastError_;
};

// The process the system runs in. Tests and the fuzzer put a fresh one in
// place with ScopedProcess.
Process& CurrentProcess();

class ScopedProcess {
 public:
  ScopedProcess();
  ~ScopedProcess();
  ScopedProcess(const ScopedProcess&) = delete;
  ScopedProcess& operator=(const ScopedProcess&) = delete;
  Process& get() { return own_; }

 private:
  Process own_;
  Process* previous_;
};

// The platform entry points the system calls, on the current process.
HMODULE LoadLibraryW(std::u16string_view fileName);
FARPROC GetProcAddress(HMODULE module, const char* name);

}  // namespace vv
