// Every DLL of the real-world corpus (scripts/fetch-corpus.sh): opened, every
// export listed and every report written, and the export names checked
// against llvm-readobj's. Skipped when the corpus has not been fetched.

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
    if (it->is_regular_file() && ext == ".dll") files.push_back(it->path());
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
    if (text.rfind("  Symbol: ", 0) != 0) continue;
    // "Symbol: Name (hint)" or, by ordinal, "Symbol:  (ordinal)".
    const std::string symbol = text.substr(10);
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
