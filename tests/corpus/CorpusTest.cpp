// Every DLL of the real-world corpus (scripts/fetch-corpus.sh): opened, every
// export listed and every report written, and the export names checked
// against llvm-readobj's. Skipped when the corpus has not been fetched.

#include <capstone/capstone.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "inspect/AsmReport.h"
#include "inspect/Edition.h"
#include "inspect/ExportEnumeration.h"
#include "inspect/Lister.h"
#include "inspect/PublicUnit.h"
#include "platform/loader/Process.h"
#include "platform/text/AnsiCodePage.h"
#include "tests/support/Fixtures.h"

namespace vv {
namespace {

std::filesystem::path CorpusDir() {
  if (const char* dir = std::getenv("VV_CORPUS_DIR")) return dir;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/root") / ".cache/vevarezuroz/corpus";
}

std::vector<std::filesystem::path> CorpusFiles() {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(CorpusDir(), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::string ext = it->path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    // Node add-ons are DLLs by another name.
    if (it->is_regular_file() && (ext == ".dll" || ext == ".node")) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The lines llvm-readobj prints for a file with `option`; nothing when it
// cannot read the file.
std::optional<std::vector<std::string>> Readobj(const char* option,
                                                const std::filesystem::path& file) {
  const std::string command =
      std::string("llvm-readobj-14 ") + option + " '" + file.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::vector<std::string> lines;
  char* line = nullptr;
  std::size_t size = 0;
  ssize_t n;
  while ((n = ::getline(&line, &size, pipe)) > 0) {
    std::string text(line, static_cast<std::size_t>(n));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    lines.push_back(std::move(text));
  }
  std::free(line);
  if (::pclose(pipe) != 0) return std::nullopt;
  return lines;
}

// The export names llvm-readobj lists (it rejects an export table whose
// name table address is 0, which a few ordinal-only Wine DLLs have).
std::optional<std::multiset<std::string>> ReadobjNames(const std::filesystem::path& file) {
  auto lines = Readobj("--coff-exports", file);
  if (!lines) return std::nullopt;
  std::multiset<std::string> names;
  for (const std::string& text : *lines)
    if (text.rfind("  Name: ", 0) == 0 && text.size() > 8) names.insert(text.substr(8));
  return names;
}

// The listings of every export, as one hash each, made by `threads`
// workers with a lister each over one process.
std::vector<std::size_t> ListingHashes(const Process& process,
                                       const std::vector<std::uint64_t>& addresses, int threads) {
  std::vector<std::size_t> hashes(addresses.size());
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      const TLister lister(process);
      TStrings lines;
      for (std::size_t i = static_cast<std::size_t>(t); i < addresses.size();
           i += static_cast<std::size_t>(threads)) {
        lines.clear();
        lister.List(addresses[i], lines, true);
        std::u16string all;
        for (const auto& line : lines) all += line + u'\n';
        hashes[i] = std::hash<std::u16string>{}(all);
      }
    });
  }
  for (std::thread& w : workers) w.join();
  return hashes;
}

// The imports llvm-readobj lists, as "library!function" or
// "library!#ordinal".
std::optional<std::multiset<std::string>> ReadobjImports(const std::filesystem::path& file) {
  auto lines = Readobj("--coff-imports", file);
  if (!lines) return std::nullopt;
  std::multiset<std::string> imports;
  std::string library;
  for (const std::string& text : *lines) {
    if (text.rfind("  Name: ", 0) == 0) library = text.substr(8);
    // Imports at two spaces, delay imports (inside an "Import {" block) at four.
    const std::size_t indent = text.find_first_not_of(' ');
    if (indent == std::string::npos || text.compare(indent, 8, "Symbol: ") != 0) continue;
    // "Symbol: Name (hint)" or, by ordinal, "Symbol:  (ordinal)".
    const std::string symbol = text.substr(indent + 8);
    const std::size_t open = symbol.rfind(" (");
    const std::string name = symbol.substr(0, open == std::string::npos ? symbol.size() : open);
    const std::string number =
        open == std::string::npos ? "" : symbol.substr(open + 2, symbol.size() - open - 3);
    imports.insert(library + "!" + (name.empty() ? "#" + number : name));
  }
  return imports;
}

std::multiset<std::string> OurImports(const Process& process, HMODULE base) {
  std::multiset<std::string> imports;
  for (const ImportSlot& slot : process.Imports(base))
    imports.insert(
        std::string(slot.library) + "!" +
        (slot.function.empty() ? "#" + std::to_string(slot.ordinal) : std::string(slot.function)));
  return imports;
}

// A module's report in memory, made by `workers` threads.
std::string ReportBytes(const TModuleTree& tree, PVirtualNode module, unsigned workers,
                        bool annotate = false) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = ::open_memstream(&data, &size);
  WriteAsmReport(CurrentProcess(), out, u"memory", tree, module, true, {}, kMaxReportLines, workers,
                 annotate);
  std::fclose(out);
  std::string bytes(data, size);
  std::free(data);
  return bytes;
}

TEST(Corpus, EveryDllOpensListsAndReportsLikeReadobjSaysIt) {
  const auto files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus in " << CorpusDir() << " (scripts/fetch-corpus.sh)";

  // One process of each kind, as the two editions have; every library goes
  // to the one its header asks for.
  struct Kind {
    const TEdition* edition;
    Process process;
    std::vector<std::uint64_t> addresses;
    std::size_t loaded = 0, exports = 0, resolved = 0, imports = 0, annotatedBytes = 0;
  };
  Kind kinds[] = {{&kEdition32, Process(kPe32), {}}, {&kEdition64, Process(kPe32Plus), {}}};
  TModuleTree tree;
  std::size_t unreadable = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const std::u16string name = test::Widen(file);
    const auto machine = PeMachine(name);
    ASSERT_TRUE(machine);
    const TEdition* edition = EditionForMachine(*machine);
    ASSERT_NE(edition, nullptr);
    Kind& kind = kinds[edition == &kEdition64 ? 1 : 0];
    auto base = kind.process.Load(file);
    ASSERT_TRUE(base) << base.error().message();
    const PVirtualNode module = tree.AddChild(nullptr);
    ListModuleExports(tree, kind.process, base.value(), name, module);
    ++kind.loaded;

    std::multiset<std::string> ours;
    for (PVirtualNode n = tree.GetFirstChild(module); n != nullptr; n = tree.GetNextSibling(n)) {
      ours.insert(UnicodeToAnsi(tree.GetNodeData(n)->Text));
      kind.resolved += tree.GetNodeData(n)->Address != 0;
      kind.addresses.push_back(tree.GetNodeData(n)->Address);
    }
    kind.exports += ours.size();
    EXPECT_EQ(static_cast<std::size_t>(tree.GetNodeData(module)->Tag), ours.size());
    if (auto expected = ReadobjNames(file)) {
      EXPECT_EQ(ours, *expected);
    } else {
      ++unreadable;
      EXPECT_TRUE(ours.empty()) << "llvm-readobj-14 cannot read it";
    }
    // The report is written in the process the library lives in, on every
    // core and on one: the same bytes.
    UseProcess use(kind.process);
    EXPECT_EQ(ReportBytes(tree, module, 0), ReportBytes(tree, module, 1));
    // Annotated, every report is written, and every import slot names what
    // llvm-readobj says it imports.
    kind.annotatedBytes += ReportBytes(tree, module, 0, true).size();
    const auto ourImports = OurImports(kind.process, base.value());
    kind.imports += ourImports.size();
    if (auto expected = ReadobjImports(file)) {
      EXPECT_EQ(ourImports, *expected);
    }
  }
  for (const Kind& kind : kinds) {
    std::printf(
        "corpus: %zu-bit: %zu DLLs loaded, %zu exports, %zu resolved, %zu import slots, "
        "%.1f MB of annotated reports\n",
        static_cast<std::size_t>(kind.edition->Archi), kind.loaded, kind.exports, kind.resolved,
        kind.imports, kind.annotatedBytes / 1048576.0);
    EXPECT_GT(kind.loaded, 500u);
    // Listed on several threads at once, each export's listing is the one a
    // single thread makes.
    EXPECT_EQ(ListingHashes(kind.process, kind.addresses, 4),
              ListingHashes(kind.process, kind.addresses, 1));
  }
  std::printf("corpus: %zu not readable by llvm-readobj\n", unreadable);
}

}  // namespace
}  // namespace vv

namespace vv {
namespace {

// What llvm-readobj and llvm-objdump say of an ARM64 library's exports: one
// line per name, "ordinal name address" with the address in 16 digits at the
// preferred base, or "ordinal name -> forwarder".
std::vector<std::string> IndependentExports(const std::filesystem::path& file,
                                            std::uint64_t preferredBase) {
  std::vector<std::string> lines;
  std::map<std::string, std::string> forwarders;
  if (auto dump = Readobj("--coff-exports", file)) {
    // llvm-readobj does not print forwarders; llvm-objdump's export table does.
    FILE* pipe = ::popen(("llvm-objdump-14 -p '" + file.string() + "' 2>/dev/null").c_str(), "r");
    char buffer[4096];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
      std::string text(buffer);
      const std::size_t at = text.find(" (forwarded to ");
      if (at == std::string::npos) continue;
      std::size_t name = text.find_first_not_of(' ', text.find_first_not_of(' '));
      name = text.find_first_not_of(' ', text.find(' ', name));
      forwarders[text.substr(name, at - name)] = text.substr(at + 15, text.rfind(')') - (at + 15));
    }
    if (pipe != nullptr) ::pclose(pipe);
    std::string ordinal, name;
    for (const std::string& text : *dump) {
      if (text.rfind("  Ordinal: ", 0) == 0) ordinal = text.substr(11);
      if (text.rfind("  Name: ", 0) == 0) name = text.substr(8);
      if (text.rfind("  RVA: ", 0) != 0 || name.empty()) continue;
      char address[24];
      std::snprintf(address, sizeof address, "%016llX",
                    static_cast<unsigned long long>(preferredBase +
                                                    std::stoull(text.substr(7), nullptr, 16)));
      auto forwarder = forwarders.find(name);
      lines.push_back(ordinal + " " + name + " " +
                      (forwarder != forwarders.end() ? "-> " + forwarder->second : address));
      name.clear();
    }
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> OurExports(const Process& process, HMODULE base) {
  std::vector<std::string> lines;
  const auto& names = process.ExportNames(base);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto details = process.DetailsOfName(base, i);
    char address[24];
    std::snprintf(address, sizeof address, "%016llX",
                  static_cast<unsigned long long>(base + details->rva));
    lines.push_back(std::to_string(details->ordinal) + " " + std::string(names[i]) + " " +
                    (details->forwarder ? "-> " + std::string(*details->forwarder) : address));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The mnemonics llvm-objdump gives the instructions at `wanted` addresses.
std::map<std::uint64_t, std::string> ObjdumpMnemonics(const std::filesystem::path& file,
                                                      const std::set<std::uint64_t>& wanted) {
  std::map<std::uint64_t, std::string> found;
  if (wanted.empty()) return found;
  FILE* pipe = ::popen(
      ("llvm-objdump-14 -d --mattr=+v8.5a '" + file.string() + "' 2>/dev/null").c_str(), "r");
  char buffer[4096];
  while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    // "180001000: 40 05 80 52 \tmov\tw0, #42"
    char* end = nullptr;
    const std::uint64_t address = std::strtoull(buffer, &end, 16);
    if (end == buffer || *end != ':' || wanted.count(address) == 0) continue;
    const char* tab = std::strchr(end, '\t');
    if (tab == nullptr) continue;
    std::string mnemonic(tab + 1);
    mnemonic = mnemonic.substr(0, mnemonic.find_first_of("\t\n "));
    found[address] = mnemonic;
  }
  if (pipe != nullptr) ::pclose(pipe);
  return found;
}

// capstone 4 prints some instructions by their base name where LLVM 14
// prefers the alias the architecture manual gives: both name one encoding.
// It names every hint of ARMv8.3 and later (pointer authentication, BTI)
// "hint", and reads ARMv8.5's speculation barrier as an msr.
bool SameMnemonic(const std::string& ours, const std::string& capstone) {
  static const std::multimap<std::string, std::string> aliases = {
      {"mov", "movz"}, {"mov", "movn"}, {"mov", "orr"}, {"mov", "ins"},
      {"mov", "umov"}, {"mov", "add"},  {"mov", "dup"}, {"sb", "msr"},
  };
  static const std::set<std::string> hints = {
      "pacibsp", "autibsp", "paciasp",   "autiasp",   "pacibz",    "autibz",
      "paciaz",  "autiaz",  "pacia1716", "pacib1716", "autia1716", "autib1716",
      "xpaclri", "bti",     "esb",       "psb",       "csdb",      "dgh"};
  if (ours == capstone) return true;
  if (capstone == "hint") return hints.count(ours) != 0;
  auto [first, last] = aliases.equal_range(ours);
  return std::any_of(first, last, [&](const auto& a) { return a.second == capstone; });
}

// Listings are judged where a disassembler decodes: in executable sections.
bool InCode(const PeHeaders& headers, std::uint64_t rva) {
  for (const SectionInfo& s : headers.sections)
    if (rva >= s.rva && rva - s.rva < s.size) return (s.characteristics & 0x20000000) != 0;
  return false;
}

TEST(Corpus, Arm64ExportsAndListingsAgreeWithIndependentDecoders) {
  std::vector<std::filesystem::path> files;
  for (const auto& file : CorpusFiles())
    if (PeMachine(test::Widen(file)) == kMachineArm64) files.push_back(file);
  if (files.empty()) GTEST_SKIP() << "no ARM64 DLLs in " << CorpusDir();

  csh capstone = 0;
  ASSERT_EQ(cs_open(CS_ARCH_ARM64, CS_MODE_ARM, &capstone), CS_ERR_OK);
  cs_insn* insn = cs_malloc(capstone);
  std::size_t exports = 0, judged = 0, identical = 0, lines = 0, byCapstone = 0, byObjdump = 0;
  std::size_t wholeJudged = 0, wholeIdentical = 0, wholeLines = 0;
  std::map<std::string, std::size_t> differences;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    Process process(kPe32Plus);  // alone: at its preferred base
    auto base = process.Load(file);
    ASSERT_TRUE(base) << base.error().message();
    const auto preferred = process.DetailsOfModule(base.value())->preferredBase;
    ASSERT_EQ(base.value(), preferred);
    const auto bytes = test::ReadBytes(file);
    const auto headers =
        ParsePeHeaders(ByteView(bytes.data(), bytes.size()), kPe32PlusArm64).value();
    const auto ours = OurExports(process, base.value());
    EXPECT_EQ(ours, IndependentExports(file, preferred));
    exports += ours.size();

    // Each export's listing, line by line: its bytes are the image's at
    // that place, its mnemonic the other decoder's.
    struct Line {
      std::uint64_t address;
      std::string mnemonic;
      std::string reference;  // capstone's; empty: ask llvm-objdump
    };
    std::vector<std::vector<Line>> listings;
    std::set<std::uint64_t> unknownToCapstone;
    const TLister lister(process);
    const auto& names = process.ExportNames(base.value());
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto details = process.DetailsOfName(base.value(), i);
      if (details->forwarder || details->address == 0 || !InCode(headers, details->rva)) continue;
      TStrings text;
      lister.List(details->address, text, true);
      std::vector<Line> listing;
      std::uint64_t at = details->address;
      bool sound = true;
      for (const std::u16string& line : text) {
        if (line.rfind(u";", 0) == 0) break;  // a notice: no instruction
        const std::string ascii = UnicodeToAnsi(line);
        const std::size_t semicolon = ascii.rfind(';');
        const auto word = process.Memory().read(at, 4);
        if (!word) break;
        char hex[9];
        std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", word->data()[0], word->data()[1],
                      word->data()[2], word->data()[3]);
        sound = sound && ascii.substr(semicolon + 1) == hex;
        Line l{at, ascii.substr(0, ascii.find_first_of(" ;")), {}};
        const std::uint8_t* code = word->data();
        std::size_t size = 4;
        std::uint64_t address = at;
        if (cs_disasm_iter(capstone, &code, &size, &address, insn)) {
          l.reference = insn->mnemonic;
          ++byCapstone;
        } else {
          unknownToCapstone.insert(at);
          ++byObjdump;
        }
        listing.push_back(l);
        at += 4;
      }
      if (!sound) listing.clear();
      listings.push_back(std::move(listing));
    }
    // The whole form: every line that lists an instruction names its
    // address; the instruction there is the one capstone decodes (where it
    // decodes it), so no line can be a misread or a byte out of place.
    const TLister whole(process, false, ListingForm::Whole);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto details = process.DetailsOfName(base.value(), i);
      if (details->forwarder || details->address == 0 || !InCode(headers, details->rva)) continue;
      TStrings text;
      std::vector<std::uint64_t> addresses;
      whole.List(details->address, text, false, kMaxListingLines, &addresses);
      bool same = true;
      for (std::size_t k = 0; k < text.size(); ++k) {
        if (addresses[k] == 0) continue;  // a label or a note
        ++wholeLines;
        const std::string ascii = UnicodeToAnsi(text[k]);
        const std::size_t start = ascii.find("  ");
        const std::string ours =
            start == std::string::npos
                ? ascii
                : ascii.substr(start + 2, ascii.find(' ', start + 2) - start - 2);
        const auto word = process.Memory().read(addresses[k], 4);
        const std::uint8_t* code = word ? word->data() : nullptr;
        std::size_t size = 4;
        std::uint64_t address = addresses[k];
        if (code == nullptr || !cs_disasm_iter(capstone, &code, &size, &address, insn)) continue;
        if (!SameMnemonic(ours, insn->mnemonic)) {
          same = false;
          ++differences["whole: " + ours + " / " + insn->mnemonic];
        }
      }
      ++wholeJudged;
      wholeIdentical += same;
    }
    const auto objdump = ObjdumpMnemonics(file, unknownToCapstone);
    for (const auto& listing : listings) {
      ++judged;
      bool same = !listing.empty();
      for (const Line& l : listing) {
        ++lines;
        std::string reference = l.reference;
        if (reference.empty()) {
          auto it = objdump.find(l.address);
          reference = it == objdump.end() ? "<none>" : it->second;
          if (reference == "<unknown>") reference = "???";
        }
        if (!SameMnemonic(l.mnemonic, reference)) {
          same = false;
          ++differences[l.mnemonic + " / " + reference];
        }
      }
      identical += same;
    }
  }
  cs_free(insn, 1);
  cs_close(&capstone);
  std::printf(
      "corpus ARM64: %zu DLLs, %zu exports; %zu listings, %zu identical to the other decoders "
      "(%.2f %%), %zu lines: %zu checked against capstone, %zu against llvm-objdump\n",
      files.size(), exports, judged, identical, judged ? 100.0 * identical / judged : 0.0, lines,
      byCapstone, byObjdump);
  std::printf(
      "corpus ARM64: whole form: %zu functions, %zu with every line the instruction capstone "
      "decodes there (%.2f %%), %zu instruction lines\n",
      wholeJudged, wholeIdentical, wholeJudged ? 100.0 * wholeIdentical / wholeJudged : 0.0,
      wholeLines);
  for (const auto& [what, count] : differences)
    std::printf("corpus ARM64: differs: %s (%zu lines)\n", what.c_str(), count);
  EXPECT_GE(identical * 1000, judged * 995);
  EXPECT_GE(wholeIdentical * 1000, wholeJudged * 995);
}

}  // namespace
}  // namespace vv
