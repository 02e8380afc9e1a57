// Export lists as JSON Lines, read back with the JSON library and compared
// field by field.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Fixtures.h"
#include "tests/support/MiniPe.h"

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

TEST(BatchExports, EveryExportAndEveryFailureIsOneObject) {
  test::TempDir dir;
  test::MiniPe odd;
  odd.code = {0xC3};
  odd.exports = {{"Bad\xFF\xFEName", 0}, {"Tab\tName", 0}, {"_ZN3foo3barEv", 0}};
  test::WriteBytes(dir / "odd.dll", test::BuildMiniPe(odd));
  test::WriteBytes(dir / "text.dll", {'n', 'o'});
  const std::string fixtures = test::FixtureDir().string();
  const JsonRun run =
      ListAsJson(fixtures + "/fwd.dll " + fixtures + "/ordinals.dll " + fixtures + "/basic64.dll " +
                 (dir / "odd.dll").string() + " " + (dir / "text.dll").string());
  EXPECT_EQ(run.status, 1);  // one file failed

  std::vector<json> fwd, wide, oddOnes, failed;
  for (const json& o : run.objects) {
    if (o.contains("error"))
      failed.push_back(o);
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

  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0]["file"].get<std::string>().find("text.dll"), std::string::npos);
  EXPECT_FALSE(failed[0]["error"].get<std::string>().empty());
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

}  // namespace
}  // namespace vv
