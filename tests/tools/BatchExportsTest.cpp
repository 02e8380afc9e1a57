// Export lists as JSON Lines, read back with the JSON library and compared
// field by field.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Child.h"
#include "tests/support/Fixtures.h"
#include "tests/support/MiniPe.h"
#include "tests/support/PeFacts.h"

namespace vv {
namespace {

using nlohmann::json;

struct JsonRun {
  int status;
  std::vector<json> objects;
};

JsonRun ListAsJson(const std::string& args) {
  test::TempDir dir;
  const std::string command = std::string(VV_BIN_DIR) + "/vevarezuroz-report --exports --json " +
                              args + " >" + (dir / "out").string() + " 2>/dev/null";
  const int status = std::system(command.c_str());
  JsonRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, {}};
  std::istringstream lines(test::ReadText(dir / "out"));
  for (std::string line; std::getline(lines, line);) run.objects.push_back(json::parse(line));
  return run;
}

std::vector<json> ParseLines(const std::string& text) {
  std::vector<json> objects;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) objects.push_back(json::parse(line));
  return objects;
}

struct ChildOptions {
  rlim_t descriptors = 0;     // RLIMIT_NOFILE of the child; 0: as the test's
  bool ordinaryUser = false;  // as nobody when the test runs as root
};

struct ChildRun {
  int status;
  std::string out;  // empty when written to /dev/null
  long peakKb;      // the child's peak resident set
};

// The tool as a child process, its output in a file (or /dev/null), with
// what the options ask of its limits and its user.
ChildRun RunTool(const std::vector<std::string>& args, const ChildOptions& options = {},
                 bool keepOutput = true) {
  test::TempDir dir;
  const std::string outPath = keepOutput ? (dir / "out").string() : "/dev/null";
  const std::string tool = std::string(VV_BIN_DIR) + "/vevarezuroz-report";
  std::vector<char*> argv{const_cast<char*>(tool.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = ::open("/dev/null", O_WRONLY);
    if (out < 0 || null < 0 || ::dup2(out, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(126);
    ::close(out);
    ::close(null);
    if (options.descriptors != 0) {
      const rlimit limit{options.descriptors, options.descriptors};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
    }
    if (options.ordinaryUser && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(126);
    ::execv(tool.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
          keepOutput ? test::ReadText(dir / "out") : std::string(), usage.ru_maxrss};
}

TEST(BatchExports, EveryExportAndEveryFailureIsOneObject) {
  test::TempDir dir;
  test::MiniPe odd;
  odd.code = {0xC3};
  odd.exports = {{"Bad\xFF\xFEName", 0}, {"Tab\tName", 0}, {"_ZN3foo3barEv", 0}};
  odd.relocationRva = 0x7FFFFFF0;  // skipped by the loader, said in an object of its own
  odd.relocationSize = 8;
  test::WriteBytes(dir / "odd.dll", test::BuildMiniPe(odd));
  test::WriteBytes(dir / "text.dll", {'n', 'o'});
  const std::string fixtures = test::FixtureDir().string();
  const JsonRun run =
      ListAsJson(fixtures + "/fwd.dll " + fixtures + "/ordinals.dll " + fixtures + "/basic64.dll " +
                 (dir / "odd.dll").string() + " " + (dir / "text.dll").string());
  EXPECT_EQ(run.status, 1);  // one file failed

  std::vector<json> fwd, wide, oddOnes, failed, skipped;
  for (const json& o : run.objects) {
    if (o.contains("error"))
      failed.push_back(o);
    else if (o.contains("skipped"))
      skipped.push_back(o);
    else if (o["module"] == "fwd.dll")
      fwd.push_back(o);
    else if (o["module"] == "basic64.dll")
      wide.push_back(o);
    else if (o["module"] == "odd.dll")
      oddOnes.push_back(o);
    else
      ADD_FAILURE() << o.dump();  // ordinals.dll has no names: no objects
  }

  ASSERT_EQ(fwd.size(), 9u);
  EXPECT_EQ(fwd[0]["name"], "FwdAlpha");
  EXPECT_EQ(fwd[0]["machine"], "x86");
  EXPECT_EQ(fwd[0]["index"], 0);
  EXPECT_EQ(fwd[0]["ordinal"], 1);
  EXPECT_EQ(fwd[0]["forwarder"], "basic.Alpha");
  EXPECT_EQ(fwd[0]["address"], 0x10011000u);  // basic.dll beside it, relocated
  EXPECT_EQ(fwd[4]["forwarder"], "nosuch.Foo");
  EXPECT_EQ(fwd[4]["address"], 0);
  EXPECT_EQ(fwd[8]["name"], "Own");
  EXPECT_TRUE(fwd[8]["forwarder"].is_null());
  EXPECT_EQ(fwd[8]["rva"], 0x1000);
  EXPECT_EQ(fwd[8]["address"], 0x10001000u);
  EXPECT_FALSE(fwd[8].contains("name_hex"));

  ASSERT_EQ(wide.size(), 10u);
  EXPECT_EQ(wide[1]["name"], "Alpha");
  EXPECT_EQ(wide[1]["machine"], "x64");
  EXPECT_EQ(wide[1]["address"], 0x180001000ull);

  ASSERT_EQ(oddOnes.size(), 3u);
  EXPECT_TRUE(oddOnes[0]["demangled"].is_null());
  EXPECT_EQ(oddOnes[2]["demangled"], "foo::bar()");
  EXPECT_EQ(oddOnes[0]["name_hex"], "426164fffe4e616d65");
  EXPECT_EQ(oddOnes[0]["name"], "Bad\xEF\xBF\xBD\xEF\xBF\xBDName");  // U+FFFD twice
  EXPECT_EQ(oddOnes[1]["name"], "Tab\tName");  // JSON escapes it: one line still
  EXPECT_FALSE(oddOnes[1].contains("name_hex"));

  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0]["skipped"], "base relocation table lies outside the image (0x7FFFFFF0)");
  EXPECT_EQ(skipped[0]["file"], oddOnes[0]["file"]);

  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0]["file"].get<std::string>().find("text.dll"), std::string::npos);
  EXPECT_FALSE(failed[0]["error"].get<std::string>().empty());
}

// A file that cannot be opened says why, in the system's words.
// Each file's own machine: ARM64 beside x64, hybrid images named for their code.
TEST(BatchExports, EachObjectNamesItsLibrarysMachine) {
  const std::string fixtures = test::FixtureDir().string();
  const JsonRun run = ListAsJson(fixtures + "/arm64.dll " + fixtures + "/hybrid64.dll " + fixtures +
                                 "/hybridarm64.dll " + fixtures + "/win64.dll");
  EXPECT_EQ(run.status, 0);
  std::map<std::string, std::set<std::string>> machines;
  for (const json& o : run.objects) machines[o["module"]].insert(o["machine"]);
  EXPECT_EQ(machines, (std::map<std::string, std::set<std::string>>{{"arm64.dll", {"arm64"}},
                                                                    {"hybrid64.dll", {"arm64ec"}},
                                                                    {"hybridarm64.dll", {"arm64x"}},
                                                                    {"win64.dll", {"x64"}}}));
}

TEST(BatchExports, AFileThatCannotBeOpenedSaysWhy) {
  test::TempDir dir;
  const std::string abc = test::Fixture("abc.dll").string();
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {(dir / "missing.dll").string(), ENOENT},
      {abc + "/inside.dll", ENOTDIR},  // a file where a folder should be
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const JsonRun run = ListAsJson(c.path);
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.objects.size(), 1u);
    EXPECT_EQ(run.objects[0]["file"], c.path);
    EXPECT_EQ(run.objects[0]["error"],
              std::string("cannot open the file: ") + std::strerror(c.error));
  }
}

TEST(BatchExports, FoldersAreWalkedForDllsInOneOrder) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "sub");
  std::filesystem::copy_file(test::Fixture("abc.dll"), dir / "B.DLL");
  std::filesystem::copy_file(test::Fixture("abc.dll"), dir / "a.dll");
  std::filesystem::copy_file(test::Fixture("abc.dll"), dir / "sub" / "c.Dll");
  test::WriteBytes(dir / "notes.txt", {'x'});
  auto modules = [](const JsonRun& run) {
    std::vector<std::string> out;
    for (const json& o : run.objects)
      if (out.empty() || out.back() != o["module"]) out.push_back(o["module"]);
    return out;
  };
  const JsonRun flat = ListAsJson(dir.path().string());
  EXPECT_EQ(flat.status, 0);
  EXPECT_EQ(modules(flat), (std::vector<std::string>{"B.DLL", "a.dll"}));
  for (const char* jobs : {"-j 1", "-j 3"}) {
    const JsonRun deep = ListAsJson(std::string("-r ") + jobs + " " + dir.path().string());
    EXPECT_EQ(modules(deep), (std::vector<std::string>{"B.DLL", "a.dll", "c.Dll"}));
    EXPECT_EQ(deep.objects.size(), 9u);
  }
}

// A folder that cannot be read is an error object in its place, and the
// walk goes on past it; given directly, it is the one object. The tool runs
// as an ordinary user, for whom permissions hold.
TEST(BatchExports, AFolderThatCannotBeReadIsAnErrorAndTheWalkGoesOn) {
  test::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);  // nobody may enter
  for (const char* folder : {"b-locked", "c", "c/d-locked", "e"})
    std::filesystem::create_directory(dir / folder);
  for (const char* file : {"a.dll", "b-locked/x.dll", "c/c.dll", "c/d-locked/y.dll", "e/e.dll"})
    std::filesystem::copy_file(test::Fixture("abc.dll"), dir / file);
  for (const char* folder : {"b-locked", "c/d-locked"})
    std::filesystem::permissions(dir / folder, std::filesystem::perms::none);
  const std::string denied = std::string("cannot read the folder: ") + std::strerror(EACCES);

  const ChildRun deep = RunTool({"--exports", "--json", "-r", dir.path().string()}, {0, true});
  std::vector<std::string> seen;  // a module, or a folder's error
  for (const json& o : ParseLines(deep.out)) {
    const std::string what =
        o.contains("error") ? o["file"].get<std::string>() + ": " + o["error"].get<std::string>()
                            : o["module"].get<std::string>();
    if (seen.empty() || seen.back() != what) seen.push_back(what);
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{"a.dll", (dir / "b-locked").string() + ": " + denied, "c.dll",
                                      (dir / "c/d-locked").string() + ": " + denied, "e.dll"}));
  EXPECT_EQ(deep.status, 1);

  const ChildRun direct = RunTool({"--exports", "--json", (dir / "b-locked").string()}, {0, true});
  EXPECT_EQ(direct.status, 1);
  const json expected{{"error", denied}, {"file", (dir / "b-locked").string()}};
  EXPECT_EQ(direct.out, expected.dump() + "\n");

  for (const char* folder : {"b-locked", "c/d-locked"})
    std::filesystem::permissions(dir / folder, std::filesystem::perms::owner_all);
}

// Under a low descriptor limit the batch holds no more files open than it
// may, so any number of workers gives the output of one.
TEST(BatchExports, ADescriptorLimitLeavesTheOutputAsOneWorkerMakesIt) {
  test::TempDir dir;
  test::MiniPe pe;  // enough names that a worker holds its file a while
  pe.code = {0xC3};
  pe.exports = {{"", 0}};
  pe.strings = {"Name"};
  pe.nameEntries.assign(1500, 0);
  const auto bytes = test::BuildMiniPe(pe);
  for (int i = 0; i < 100; ++i) test::WriteBytes(dir / ("f" + std::to_string(i) + ".dll"), bytes);
  const ChildRun one = RunTool({"--exports", "--json", "-j", "1", dir.path().string()}, {32});
  const ChildRun many = RunTool({"--exports", "--json", "-j", "64", dir.path().string()}, {32});
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(many.status, 0);
  EXPECT_EQ(ParseLines(one.out).size(), 150000u);
  EXPECT_TRUE(many.out == one.out) << "the outputs differ";
}

// A library whose every function forwards to one long forwarder string.
std::vector<std::uint8_t> ForwardingEverything(std::uint32_t functions, std::size_t length) {
  test::MiniPe pe;
  pe.code = {0xC3};
  pe.exports.assign(functions, {"", 0});
  pe.strings = {"F", "OTHER." + std::string(length - 6, 'x')};
  pe.nameEntries.assign(functions, 0);
  auto bytes = test::BuildMiniPe(pe);
  const test::PeFacts facts = test::ReadPeFacts(bytes);
  const std::uint32_t dirRva = test::Get32(bytes, facts.optionalHeader + 96);
  // The directory, the function, name and ordinal tables, "F", the forwarder.
  const std::uint32_t forwarder = dirRva + 40 + 10 * functions + 2;
  for (std::uint32_t f = 0; f < functions; ++f)
    test::Put32(bytes, facts.FileOffset(dirRva + 40 + 4 * f), forwarder);
  return bytes;
}

// Forwarder text shown for a file stays within the file's budget (its size,
// at least a megabyte); the rest are null and marked.
TEST(BatchExports, ForwardersShownStayWithinTheFilesBudget) {
  test::TempDir dir;
  constexpr std::size_t kLength = 64 * 1024;
  test::WriteBytes(dir / "fwd.dll", ForwardingEverything(64, kLength));
  const JsonRun run = ListAsJson((dir / "fwd.dll").string());
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.objects.size(), 64u);
  std::size_t shown = 0;
  for (const json& o : run.objects) {
    SCOPED_TRACE(o["index"].get<int>());
    if (o["forwarder"].is_string()) {
      EXPECT_EQ(shown, o["index"]);  // none shown after the first left out
      EXPECT_EQ(o["forwarder"].get<std::string>().size(), kLength);
      EXPECT_FALSE(o.contains("forwarder_omitted"));
      ++shown;
    } else {
      EXPECT_TRUE(o["forwarder"].is_null());
      EXPECT_EQ(o["forwarder_omitted"], true);
    }
    EXPECT_EQ(o["name"], "F");
  }
  EXPECT_EQ(shown, (1u << 20) / (kLength + 1));  // a megabyte's worth, NULs counted
}

// A file's lines go out as they are made: neither a flood of forwarders nor
// a quarter of a million names is held whole. The worst of each, measured by the peak
// resident set of the child.
TEST(BatchExports, AFilesOutputIsNeverHeldWhole) {
  if (test::kAddressSanitizer) GTEST_SKIP() << "memory figures mean nothing under the sanitizer";
  test::TempDir dir;
  test::WriteBytes(dir / "forwarders.dll", ForwardingEverything(4096, 64 * 1024));
  test::MiniPe names;
  names.code = {0xC3};
  names.exports = {{"", 0}};
  names.strings = {"A"};
  names.nameEntries.assign(1u << 18, 0);
  test::WriteBytes(dir / "names.dll", test::BuildMiniPe(names));
  for (const char* file : {"forwarders.dll", "names.dll"}) {
    SCOPED_TRACE(file);
    const ChildRun run =
        RunTool({"--exports", "--json", "-j", "2", (dir / file).string()}, {}, false);
    EXPECT_EQ(run.status, 0);
    // Whole, the first's output is 270 MB, the second's 40 MB; the tool
    // itself takes about 13 MB for either.
    EXPECT_LT(run.peakKb, 40 * 1024);
  }
}

}  // namespace
}  // namespace vv
