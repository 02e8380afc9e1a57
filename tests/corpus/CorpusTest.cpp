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

#include "inspect/AsmReport.h"
#include "inspect/ExportEnumeration.h"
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

// The names llvm-readobj lists for a file; nothing when it cannot read the
// file (it rejects an export table whose name table address is 0, which a
// few ordinal-only Wine DLLs have).
std::optional<std::multiset<std::string>> ReadobjNames(const std::filesystem::path& file) {
  const std::string command = "llvm-readobj-14 --coff-exports '" + file.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::multiset<std::string> names;
  char* line = nullptr;
  std::size_t size = 0;
  ssize_t n;
  while ((n = ::getline(&line, &size, pipe)) > 0) {
    std::string text(line, static_cast<std::size_t>(n));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.rfind("  Name: ", 0) == 0 && text.size() > 8) names.insert(text.substr(8));
  }
  std::free(line);
  if (::pclose(pipe) != 0) return std::nullopt;
  return names;
}

TEST(Corpus, EveryDllOpensListsAndReportsLikeReadobjSaysIt) {
  const auto files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus in " << CorpusDir() << " (scripts/fetch-corpus.sh)";

  ScopedProcess process;
  TModuleTree tree;
  std::FILE* sink = std::fopen("/dev/null", "wb");
  ASSERT_NE(sink, nullptr);
  std::size_t loaded = 0, refused64 = 0, exports = 0, resolved = 0, unreadable = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const std::u16string name = test::Widen(file);
    if (IsPE64File(name)) {
      ++refused64;
      continue;
    }
    const PVirtualNode module = tree.AddChild(nullptr);
    LoadDllExports(tree, name, module);
    ASSERT_FALSE(tree.GetNodeData(module)->Text.empty()) << CurrentProcess().LastError();
    ++loaded;

    std::multiset<std::string> ours;
    for (PVirtualNode n = tree.GetFirstChild(module); n != nullptr; n = tree.GetNextSibling(n)) {
      ours.insert(UnicodeToAnsi(tree.GetNodeData(n)->Text));
      resolved += tree.GetNodeData(n)->Address != 0;
    }
    exports += ours.size();
    EXPECT_EQ(static_cast<std::size_t>(tree.GetNodeData(module)->Tag), ours.size());
    if (auto expected = ReadobjNames(file)) {
      EXPECT_EQ(ours, *expected);
    } else {
      ++unreadable;
      EXPECT_TRUE(ours.empty()) << "llvm-readobj-14 cannot read it";
    }
    WriteAsmReport(sink, u"/dev/null", tree, module, true);
  }
  std::fclose(sink);
  std::printf(
      "corpus: %zu DLLs loaded, %zu 64-bit refused, %zu exports, %zu resolved, "
      "%zu not readable by llvm-readobj\n",
      loaded, refused64, exports, resolved, unreadable);
  EXPECT_GT(loaded, 500u);
}

}  // namespace
}  // namespace vv
