// The report tool, run as a user runs it.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/support/Fixtures.h"

namespace vv {
namespace {

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

ToolRun Tool(const std::string& args) {
  test::TempDir dir;
  const std::string command = std::string(VV_BIN_DIR) + "/vevarezuroz-report " + args + " >" +
                              (dir / "out").string() + " 2>" + (dir / "err").string();
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::ReadText(dir / "out"),
          test::ReadText(dir / "err")};
}

std::string Golden(const char* name) {
  return test::ReadText(std::string(VV_SOURCE_DIR) + "/tests/inspect/golden/" + name);
}

TEST(ReportTool, WritesTheSameBytesAsTheSaveCommand) {
  const std::string basic = test::Fixture("basic.dll").string();
  const ToolRun toStdout = Tool(basic);
  EXPECT_EQ(toStdout.status, 0);
  EXPECT_EQ(toStdout.out, Golden("basic.report"));
  EXPECT_EQ(toStdout.err, "");  // no progress bar off a terminal

  test::TempDir dir;
  const ToolRun toFile = Tool("--no-bytes -o " + (dir / "r.txt").string() + " " + basic);
  EXPECT_EQ(toFile.status, 0);
  EXPECT_EQ(test::ReadText(dir / "r.txt"), Golden("basic-no-bytes.report"));
}

TEST(ReportTool, ListsExportsWithTheirAddresses) {
  const ToolRun run = Tool("--exports " + test::Fixture("abc.dll").string());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "10001000\tAlpha\n10001005\tBeta\n10001006\tGamma\n");
  const ToolRun basic = Tool("--exports " + test::Fixture("basic.dll").string());
  EXPECT_EQ(basic.out.substr(0, 19), "00000000\tLeadSpace\n");  // look-up failed
}

TEST(ReportTool, RefusesWithAMessageAndAStatus) {
  test::TempDir dir;
  test::WriteBytes(dir / "text.dll", {'n', 'o', 't', ' ', 'a', ' ', 'd', 'l', 'l'});
  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {test::Fixture("win64.dll").string(), 2, "32版 无法查看 64位DLL.\n"},
      {(dir / "text.dll").string(), 1, "无法加载 "},
      {(dir / "missing.dll").string(), 1, "无法加载 "},
      {"", 2, "usage: "},
      {"--bogus " + test::Fixture("abc.dll").string(), 2, "usage: "},
      {"-o " + (dir / "no" / "r.txt").string() + " " + test::Fixture("abc.dll").string(), 1,
       "无法创建文件 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun run = Tool(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err.substr(0, c.message.size()), c.message);
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace vv
