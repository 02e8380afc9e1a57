// ShellExecuteW for real: a program starts in its directory with its
// parameters as arguments, never through a shell.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <filesystem>

#include "platform/winapi/Shell.h"
#include "tests/support/Fixtures.h"

namespace vv {
namespace {

TEST(ShellExecute, StartsAProgramInItsDirectoryWithArgumentsAsArguments) {
  test::TempDir dir;
  const std::string script =
      "#!/bin/sh\npwd > out.txt\nfor a in \"$@\"; do echo \"[$a]\" >> out.txt; done\n";
  test::WriteBytes(dir / "prog.sh", std::vector<std::uint8_t>(script.begin(), script.end()));
  std::filesystem::permissions(dir / "prog.sh", std::filesystem::perms::owner_all);
  const std::u16string prog = test::Widen(dir / "prog.sh");
  const std::u16string folder = test::Widen(dir.path()) + u"/";
  // ShellExecuteW returns a value above 32 on success and 32 or less for an error; the quoted pair
  // and the shell-looking "$HOME;x" test how parameters are split.
  EXPECT_GT(ShellExecuteW(0, u"open", prog.c_str(), u"one \"two words\" $HOME;x", folder.c_str(),
                          SW_SHOW),
            32u);

  QElapsedTimer timer;
  timer.start();
  std::string out;
  // The program runs on its own, so the test polls out.txt every 20 ms for up to five seconds,
  // until the last argument has arrived.
  while (timer.elapsed() < 5000) {
    if (std::filesystem::exists(dir / "out.txt")) out = test::ReadText(dir / "out.txt");
    if (out.find("[$HOME;x]") != std::string::npos) break;
    QThread::msleep(20);
  }
  // pwd prints the folder without the trailing slash passed in; "$HOME;x" coming back unexpanded
  // and whole shows that no shell read the parameters.
  EXPECT_EQ(out, dir.path().string() + "\n[one]\n[two words]\n[$HOME;x]\n");
}

TEST(ShellExecute, MissingOrEmptyFilesAreNotFound) {
  EXPECT_EQ(ShellExecuteW(0, u"open", u"", nullptr, nullptr, SW_SHOW), SE_ERR_FNF);
  EXPECT_EQ(ShellExecuteW(0, u"open", nullptr, nullptr, nullptr, SW_SHOW), SE_ERR_FNF);
  EXPECT_EQ(ShellExecuteW(0, u"open", u"/no/such/program", nullptr, nullptr, SW_SHOW), SE_ERR_FNF);
  // An existing file still fails for a verb it has no handler for.
  EXPECT_EQ(ShellExecuteW(0, u"print", u"/bin/sh", nullptr, nullptr, SW_SHOW), SE_ERR_NOASSOC);
}

}  // namespace
}  // namespace vv
