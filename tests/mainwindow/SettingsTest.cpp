// What the window remembers between runs: where a stored geometry puts the
// window on the screens there are now, and which settings files are read,
// written or left alone.

#include <sys/stat.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mainwindow/FormSettings.h"
#include "tests/mainwindow/WindowFixture.h"

namespace vv {
namespace {

namespace fs = std::filesystem;

// Formats a rect for failure messages as x,y then width x height, so QRect(100, 80, 800, 600)
// reads "100,80 800x600".
std::string Text(const QRect& r) {
  return std::to_string(r.x()) + ',' + std::to_string(r.y()) + ' ' + std::to_string(r.width()) +
         'x' + std::to_string(r.height());
}

// The frame adds 8 px to the width and 34 px to the height. That caps the client area at 1912 by
// 1016 on the first screen and at 1272 by 990 on the second, which is where the expected sizes
// below come from.
TEST(PlaceWindow, SizeAndPlaceOnTheScreensThereAre) {
  const QRect wide(0, 0, 1920, 1050);      // a task bar below
  const QRect right(1920, 0, 1280, 1024);  // a second screen to its right
  const QMargins frame(4, 30, 4, 4);       // title bar 30 px high
  struct Case {
    const char* what;
    QRect stored;
    QList<QRect> screens;
    QSize size;
    std::optional<QPoint> at;
  };
  // In the corner case, the 808 by 634 framed window is set against the right and bottom edges:
  // 1920 - 808 = 1912 - 800 = 1112, and 1050 - 634 = 416. Across both screens, the title bar from
  // 1700 to 2508 has 220 px on the first screen and 588 on the second, so it goes to x 1920. A
  // nullopt place stands for centring.
  const Case cases[] = {
      {"fits: as it was", {100, 80, 800, 600}, {wide}, {800, 600}, QPoint(100, 80)},
      {"larger than the screen: cut to it, frame included",
       {0, 0, 16000, 16000},
       {wide},
       {1912, 1016},
       QPoint(0, 0)},
      {"only a 10 x 9 corner shown: brought whole onto the screen",
       {1910, 1041, 800, 600},
       {wide},
       {800, 600},
       QPoint(1912 - 800, 1050 - 634)},
      {"title bar above the screen: moved down",
       {300, -20, 800, 600},
       {wide},
       {800, 600},
       QPoint(300, 0)},
      {"title bar reachable, the rest below the screen: left there",
       {300, 900, 800, 600},
       {wide},
       {800, 600},
       QPoint(300, 900)},
      {"on no screen: sized by the primary one, centred",
       {-30000, -30000, 3000, 900},
       {wide, right},
       {1912, 900},
       std::nullopt},
      {"on the second screen: sized by it",
       {2000, 10, 3000, 3000},
       {wide, right},
       {1272, 990},
       QPoint(1920, 0)},
      {"title bar across both screens: onto the one holding more of it",
       {1700, 100, 800, 500},
       {wide, right},
       {800, 500},
       QPoint(1920, 100)},
      {"a screen whose area is smaller than the frame",
       {0, 0, 800, 600},
       {{0, 0, 6, 20}},
       {1, 1},
       QPoint(0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The title bar height passed is the frame's top margin, 30 px.
    const TWindowPlace place = PlaceWindow(c.stored, frame, frame.top(), c.screens);
    EXPECT_EQ(place.size, c.size);
    EXPECT_EQ(place.topLeft, c.at);
  }
}

class Settings : public test::MainWindow {
 protected:
  // SetUp points XDG_CONFIG_HOME at config, so this path is the settings file the form reads and
  // writes.
  fs::path File() const { return config / "Ve-VARezuroz" / "vevarezuroz.ini"; }
  void Write(const std::string& text) {
    fs::create_directories(File().parent_path());
    test::WriteBytes(File(), std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  void Reopen() {
    // The old form goes first, so whatever it writes as it is destroyed is on disk before the new
    // one reads it.
    form.reset();
    form = std::make_unique<TMainForm>(nullptr, Edition());
    form->show();
    QCoreApplication::processEvents();
  }
  // Closed as the user closes it, which writes the settings.
  void CloseAt(const QRect& rect) {
    form->resize(rect.size());
    form->move(rect.topLeft());
    form->close();
  }
  // lstat looks at the path itself, not at a link's target, and a missing path gives 0. A file
  // written anew and renamed over the old one has a different inode, so an unchanged number shows
  // nothing was rewritten.
  static ino_t Inode(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
};

TEST_F(Settings, AStoredWindowIsCutToItsScreenWithItsTitleBarOnIt) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const int title = form->style()->pixelMetric(QStyle::PM_TitleBarHeight);
  const QSize side(screen.width() / 2, screen.height() / 2);
  struct Case {
    const char* what;
    QRect stored;
  };
  const Case cases[] = {
      {"16,000 px square", QRect(screen.topLeft(), QSize(16000, 16000))},
      {"32,768 px wide", QRect(screen.topLeft(), QSize(32768, 400))},
      {"a 10 x 9 corner at the bottom right", QRect(screen.bottomRight() - QPoint(9, 8), side)},
      {"title bar above the screen", QRect(screen.topLeft() - QPoint(0, title / 2 + 1), side)},
      {"left of the screen but for 10 px",
       QRect(screen.topLeft() - QPoint(side.width() - 10, 0), side)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("[Window]\nRect=@Rect(" + std::to_string(c.stored.x()) + ' ' +
          std::to_string(c.stored.y()) + ' ' + std::to_string(c.stored.width()) + ' ' +
          std::to_string(c.stored.height()) + ")\n");
    Reopen();
    const QRect frame = form->frameGeometry();
    // Only the title bar's strip, the frame's width by the title height, must lie inside the
    // available area.
    EXPECT_TRUE(screen.contains(QRect(frame.topLeft(), QSize(frame.width(), title)))) << Text(frame);
    EXPECT_LE(frame.width(), screen.width());
    EXPECT_LE(frame.height(), screen.height());
    // framed is what the frame adds around the client area. A stored size that fits is kept; a
    // larger one is cut to the screen less that.
    const QSize framed = frame.size() - form->size();
    EXPECT_EQ(form->size(), c.stored.size().boundedTo(screen.size() - framed));
  }
}

TEST_F(Settings, WrittenBesideAndRenamedOnlyWhenSomethingChanged) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect at(screen.topLeft() + QPoint(20, 10), QSize(500, 300));
  CloseAt(at);
  ASSERT_TRUE(fs::is_regular_file(File()));
  // One entry in the folder means no temporary or backup file is left beside the settings.
  EXPECT_EQ(std::distance(fs::directory_iterator(File().parent_path()), {}), 1);  // nothing beside
  Reopen();
  EXPECT_EQ(QRect(form->pos(), form->size()), at);
  const ino_t first = Inode(File());
  CloseAt(at);  // as it was: not written again
  EXPECT_EQ(Inode(File()), first);
  Reopen();
  CloseAt(at.translated(5, 0));
  EXPECT_NE(Inode(File()), first);  // a new file took the old one's name
  Reopen();
  EXPECT_EQ(form->pos(), at.topLeft() + QPoint(5, 0));
}

TEST_F(Settings, ALinkIsReadAndLeftAloneWithWhatItNames) {
  const std::string mine =
      "; kept with my other settings\n[Window]\nRect=@Rect(12 14 480 320)\nTreeWidth=150\n"
      "[Mine]\nkeep = this line as it is\n";
  // The real file lies outside the config folder; the settings path is only a symbolic link to it.
  const fs::path target = dir / "shared.ini";
  test::WriteBytes(target, std::vector<std::uint8_t>(mine.begin(), mine.end()));
  fs::create_directories(File().parent_path());
  fs::create_symlink(target, File());
  Reopen();
  EXPECT_EQ(form->size(), QSize(480, 320));
  EXPECT_EQ(form->RzSplitter1->sizes().value(0), 150);
  CloseAt(QRect(30, 30, 600, 400));
  // After a close at a new place, the link still names the same target, and the target keeps its
  // comment, its [Mine] section and its old rect byte for byte.
  EXPECT_TRUE(fs::is_symlink(File()));
  EXPECT_EQ(fs::read_symlink(File()), target);
  EXPECT_EQ(test::ReadText(target), mine);
}

TEST_F(Settings, AFileThatIsNoSettingsOfOursIsReplacedOrLeftAlone) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect at(screen.topLeft() + QPoint(7, 9), QSize(420, 260));
  struct Case {
    const char* what;
    std::function<void()> make;
    bool replaced;  // else left as it was
  };
  const Case cases[] = {
      {"200 MB of zeros",
       [&] {
         fs::create_directories(File().parent_path());
         std::ofstream(File()) << "[Window]\nRect=@Rect(0 0 600 400)\n";
         // 200u << 20 is 209715200 bytes: valid settings followed by zeros.
         fs::resize_file(File(), 200u << 20);
       },
       true},
      {"an unclosed section", [&] { Write("[Window\nRect=@Rect(0 0 600 400)\nTreeWidth=300\n"); },
       true},
      {"binary junk",
       [&] {
         // The length 14 is given so the embedded NUL bytes stay in the string instead of ending
         // it.
         Write(
             std::string("\x7f"
                         "ELF\x02\x01\x01\0\0[\n\xff\xfe",
                         14));
       },
       true},
      {"a folder", [&] { fs::create_directories(File()); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The form is destroyed before the file is removed, so anything it writes on its way out is
    // gone, and each case starts from only what make creates.
    form.reset();
    fs::remove_all(File());
    c.make();
    Reopen();
    EXPECT_EQ(form->size(), QSize(691, 478));  // the defaults
    CloseAt(at);
    if (c.replaced) {
      ASSERT_TRUE(fs::is_regular_file(File()));
      // The replacement is a small file written afresh, under 4096 bytes, so the 200 MB are not
      // carried over.
      EXPECT_LT(fs::file_size(File()), 4096u);
      Reopen();
      EXPECT_EQ(QRect(form->pos(), form->size()), at);
    } else {
      // A folder in the file's place is neither removed nor filled.
      EXPECT_TRUE(fs::is_directory(File()));
      EXPECT_TRUE(fs::is_empty(File()));
    }
  }
}

}  // namespace
}  // namespace vv
