#pragma once
// The emulated process: the images of the libraries it has loaded, mapped in
// one address space, and the two look-ups the system makes of them (load a
// library, find an export by name). A process is 32-bit or 64-bit and loads
// only images of its own width: a 32-bit one x86 images, a 64-bit one x64
// and ARM64 images side by side (each module keeps its own format, so each
// is decoded as what it is).
//
// Nothing of a library runs: an image is mapped and relocated, never
// initialised, and its imports are not resolved. Opening a hostile file is
// therefore as safe as reading it. Loading is the only thing that changes a
// process: a library's export index and its forwarders (into the libraries
// of its folder) are settled when it is mapped, so every look-up and read
// afterwards is const and any number of threads may make them at once.
// Images are never unmapped, so an address handed out stays readable for the
// life of the process.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/loader/AddressSpace.h"
#include "platform/loader/ByteView.h"
#include "platform/loader/FolderListings.h"
#include "platform/loader/Imports.h"
#include "platform/loader/PeImage.h"
#include "platform/loader/Result.h"

namespace vv {

using HMODULE = std::uint64_t;  // base address of a mapped image; 0 is no module
using FARPROC = std::uint64_t;  // address in the process; 0 is none

class Process {
 public:
  explicit Process(const PeFormat& format = kPe32);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  // The format the process is made for; a 64-bit process maps ARM64
  // images beside x64 ones, each with its own format (FormatAt).
  const PeFormat& Format() const { return *format_; }
  // The format of the code at `addr`: that of the image holding it, or, in
  // a hybrid image, that of the code range holding it; the process's own
  // where no image holds the address.
  const PeFormat& FormatAt(std::uint64_t addr) const;

  // Forwarders look for libraries in `listings` from now on: the folder
  // listings of processes that list many libraries of one folder.
  void ShareFolderListings(std::shared_ptr<FolderListings> listings) {
    folders_ = std::move(listings);
  }

  // Maps the library at `path` and returns its base, or why it cannot. The
  // same file (same device and inode) returns the module it gave the first
  // time.
  Result<HMODULE> Load(const std::filesystem::path& path);
  // Maps an image held in memory. `path` names the file it stands for; its
  // folder is where forwarders look for other libraries (none when empty).
  Result<HMODULE> LoadImage(ByteView file, const std::filesystem::path& path = {});
  // Load as the platform's LoadLibrary answers: the base or 0, the reason
  // kept for LastError.
  HMODULE LoadLibrary(const std::filesystem::path& path);
  const std::string& LastError() const { return lastError_; }

  // Address of the export `name`, following forwarders; 0 when it cannot be
  // resolved.
  FARPROC GetProcAddress(HMODULE module, std::string_view name) const;
  FARPROC GetProcAddressByOrdinal(HMODULE module, std::uint32_t ordinal) const;
  // What GetProcAddress answers for the name at `nameIndex` of ExportNames,
  // found when the module was mapped rather than looked up again.
  FARPROC AddressOfName(HMODULE module, std::size_t nameIndex) const;

  // The names of the module's export name table that can be read inside its
  // image, in table order: an unset entry (RVA 0), a name without its NUL
  // within kMaxExportNameLength bytes and the image are left out, and at
  // most kMaxExportNames entries are read. These are the names the look-up
  // knows. Empty for an unknown module.
  const std::vector<std::string_view>& ExportNames(HMODULE module) const;

  // What the export table says of the entry at `nameIndex` of ExportNames:
  // its ordinal, the RVA of its function table entry, the forwarder text
  // when that RVA lies in the export directory, and the address it
  // resolves to (0 when it does not).
  struct ExportDetails {
    std::uint32_t ordinal = 0;
    std::uint32_t rva = 0;
    std::optional<std::string_view> forwarder;
    FARPROC address = 0;
  };
  std::optional<ExportDetails> DetailsOfName(HMODULE module, std::size_t nameIndex) const;

  // What the headers say of a module: its preferred base and how many
  // functions its export table has.
  struct ModuleDetails {
    std::filesystem::path path;
    std::uint64_t preferredBase = 0;
    std::uint32_t functionCount = 0;
    // What the loader skipped as malformed (the load does not fail for it):
    // "export name table cut at the image's end (0x5000)".
    std::vector<std::string> skipped;
    // The machine its header names, and whether its load configuration
    // carries hybrid metadata (ARM64EC under an x64 header, ARM64X under
    // an ARM64 one).
    std::uint16_t machine = 0;
    bool hybrid = false;
  };
  std::optional<ModuleDetails> DetailsOfModule(HMODULE module) const;

  // What lies at an address, for listings that name their targets: the
  // import slot there, or the export whose code starts there (the first
  // name of the name table for it), with the module's file name.
  struct ImportTarget {
    std::string_view library;
    std::string_view function;  // empty: by ordinal
    std::uint32_t ordinal = 0;
  };
  std::optional<ImportTarget> ImportAt(std::uint64_t addr) const;
  // Every import slot of a module, sorted by RVA; empty for an unknown one.
  const std::vector<ImportSlot>& Imports(HMODULE module) const;
  struct ExportTarget {
    std::string_view module;
    std::string_view name;
  };
  std::optional<ExportTarget> ExportAt(std::uint64_t addr) const;
  // Where the code of the first export after addr starts, in the module
  // that holds addr, or where that module ends; 0 when none holds it. No
  // export starts in between, which spares a walk of one function a
  // look-up for each branch that stays in it.
  std::uint64_t NextExportAfter(std::uint64_t addr) const;

  const AddressSpace& Memory() const { return memory_; }

  // How many bytes lie from addr to the end of the section that holds it
  // (or of the headers, or of the gap up to the next section); 0 when addr
  // lies in no loaded image.
  std::uint64_t SectionBytesAt(std::uint64_t addr) const;

  // The module whose image holds addr: its base and the headers it was
  // mapped from (sections, data directories), for readers of its code.
  struct ModuleLayout {
    HMODULE base = 0;
    const PeHeaders* headers = nullptr;
  };
  std::optional<ModuleLayout> ModuleAt(std::uint64_t addr) const;
  // The section that holds addr; null in the headers, a gap between
  // sections or outside every image.
  const SectionInfo* SectionAt(std::uint64_t addr) const;

  // Pages of all images made so far: what the process's images cost.
  std::size_t PagesRead() const;

  // Nothing while the module's file is as it was when it was mapped; else
  // why what has been read of it may mix an old and a new file.
  std::optional<std::string> FileChanged(HMODULE module) const;

 private:
  struct ExportIndex;
  struct Module;

  using MakeImage = std::function<std::unique_ptr<ImageBytes>(const PeHeaders&, std::uint64_t)>;
  Result<HMODULE> Map(ByteView head, std::uint64_t fileSize, const std::filesystem::path& path,
                      const MakeImage& make);
  const Module* Find(HMODULE module) const;
  const Module* Holding(std::uint64_t addr) const;
  void IndexExports(Module& module);
  static void IndexNames(ExportIndex& index);
  static void ReadHybridMetadata(Module& module);
  void Settle(HMODULE module);
  void ResolveForwarders(Module& module);
  FARPROC Resolve(Module& module, std::uint32_t index, int depth);
  FARPROC ResolveForwarder(Module& from, std::string_view forwarder, int depth);
  Module* FindSibling(const std::string& folder, std::string_view name);

  const PeFormat* format_;
  AddressSpace memory_;
  std::map<HMODULE, std::unique_ptr<Module>> modules_;
  std::map<std::pair<std::uint64_t, std::uint64_t>, HMODULE> byFile_;  // (device, inode)
  // What the folders forwarders look in hold: this process's own, or
  // shared with others.
  std::shared_ptr<FolderListings> folders_ = std::make_shared<FolderListings>();
  // Folder + "/" + lower-case name a forwarder gave -> the module it found (0: none).
  std::unordered_map<std::string, HMODULE> siblings_;
  std::vector<HMODULE> pending_;  // mapped, forwarders not yet followed
  bool settling_ = false;
  std::size_t heldFiles_ = 0;  // image files kept open to make pages from
  std::string lastError_;
};

// The process the system runs in: 32-bit unless an edition or a test puts
// another in place with ScopedProcess.
Process& CurrentProcess();

class ScopedProcess {
 public:
  explicit ScopedProcess(const PeFormat& format = kPe32);
  ~ScopedProcess();
  ScopedProcess(const ScopedProcess&) = delete;
  ScopedProcess& operator=(const ScopedProcess&) = delete;
  Process& get() { return own_; }

 private:
  Process own_;
  Process* previous_;
};

// Makes a process that lives elsewhere the current one for a scope.
class UseProcess {
 public:
  explicit UseProcess(Process& process);
  ~UseProcess();
  UseProcess(const UseProcess&) = delete;
  UseProcess& operator=(const UseProcess&) = delete;

 private:
  Process* previous_;
};

// The platform entry points the system calls, on the current process.
HMODULE LoadLibraryW(std::u16string_view fileName);
FARPROC GetProcAddress(HMODULE module, const char* name);

}  // namespace vv
