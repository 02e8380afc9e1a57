// The sound holder against a scripted wave-out device: loading, clearing and
// assigning, and which files it reads.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kvpack/KvClassesUnits.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestSounds.h"
#include "tests/support/WaveDouble.h"

namespace vv {
namespace {

using test::AboutSound;
using test::Bytes;
using test::Mpeg;

TEST(WaveHolder, LoadsClearsAndAssigns) {
  test::ScriptedDriver driver;
  TkvWave wave;
  TMemoryStream about;
  about.Write(AboutSound().data(), static_cast<std::int64_t>(AboutSound().size()));
  wave.LoadFromStream(about);
  EXPECT_EQ(wave.FileSize(), 351145u);
  EXPECT_EQ(wave.WaveLength(), 7315u);
  EXPECT_EQ(wave.WAVHeader().FileSize, 351137);
  EXPECT_EQ(wave.WAVHeader().FormatSize, 18);
  EXPECT_EQ(wave.WAVHeader().FormatEx.nSamplesPerSec, 16000u);
  EXPECT_EQ(wave.WAVHeader().FormatEx.nAvgBytesPerSec, 48000u);
  EXPECT_EQ(wave.WAVHeader().FormatEx.nBlockAlign, 3);
  EXPECT_EQ(wave.WAVHeader().FormatEx.wBitsPerSample, 24);

  TMemoryStream empty;
  wave.LoadFromStream(empty);  // nothing changes
  EXPECT_EQ(wave.FileSize(), 351145u);

  const Bytes mpeg = Mpeg(0, 0x90, 0x00, 48000);
  TMemoryStream m;
  m.Write(mpeg.data(), static_cast<std::int64_t>(mpeg.size()));
  wave.LoadFromStream(m);  // the earlier header stays
  EXPECT_EQ(wave.WAVHeader().FileSize, 351137);
  EXPECT_EQ(wave.WaveLength(), mpeg.size() / 48);
  TkvWave fresh;
  fresh.LoadFromStream(m);
  EXPECT_EQ(fresh.WaveLength(), 0u);
  EXPECT_EQ(fresh.FileSize(), mpeg.size());

  TMemoryStream shortOne;
  shortOne.Write("RIFF", 4);
  EXPECT_THROW(fresh.LoadFromStream(shortOne), EReadError);
  EXPECT_EQ(fresh.FileSize(), mpeg.size());
  EXPECT_EQ(fresh.Stream().Size(), 4);

  TkvWave copy;
  copy.Assign(wave);
  EXPECT_EQ(copy.FileSize(), wave.FileSize());
  EXPECT_EQ(copy.WAVHeader().FileSize, 351137);

  wave.Clear();
  EXPECT_EQ(wave.FileSize(), 0u);
  EXPECT_EQ(wave.WaveLength(), 0u);
  EXPECT_TRUE(wave.Play());  // the player still holds the last sound
  EXPECT_TRUE(wave.Stop());

  // From a cleared or a never loaded holder, even during a playback: the
  // copy holds no sound either, in its stream or its player.
  TkvWave never;
  for (const TkvWave* source : {&wave, &never}) {
    copy.LoadFromStream(m);
    ASSERT_TRUE(copy.Play());
    copy.Assign(*source);
    EXPECT_EQ(copy.Player().State(), wpStopped);
    EXPECT_EQ(copy.FileSize(), 0u);
    EXPECT_EQ(copy.WaveLength(), 0u);
    EXPECT_EQ(copy.Stream().Size(), 0);
    EXPECT_EQ(copy.WAVHeader().FileSize, 0);
    EXPECT_FALSE(copy.Play());
  }
  // So does one handed a stream too short to be a sound.
  copy.LoadFromStream(m);
  copy.SetStream(std::make_unique<TMemoryStream>());
  EXPECT_FALSE(copy.Play());
}

TEST(WaveHolder, ReadsOnlyRegularFiles) {
  test::TempDir dir;
  const std::string fifo = dir / "fifo.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = dir / "huge.wav";  // past the 32-bit offsets, sparse
  std::ofstream(huge).close();
  std::filesystem::resize_file(huge, std::uintmax_t{1} << 31);
  // Without a writer, a FIFO opened for reading blocks: one turns up now and
  // then, so that a load that blocks fails instead of hanging.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (i < 40) continue;
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  });
  struct Case {
    std::string path;
    bool missing;
  };
  for (const Case& c : {Case{dir.path(), false}, Case{fifo, false}, Case{"/dev/null", false},
                        Case{huge, false}, Case{dir / "none.wav", true}}) {
    SCOPED_TRACE(c.path);
    TkvWave wave;
    TMemoryStream about;
    about.Write(AboutSound().data(), static_cast<std::int64_t>(AboutSound().size()));
    wave.LoadFromStream(about);
    const auto started = std::chrono::steady_clock::now();
    // The player raises for every file it cannot open; the holder is silent
    // only about a missing one.
    EXPECT_THROW(wave.Player().LoadFromFile(test::Widen(c.path)), EFOpenError);
    if (c.missing)
      EXPECT_NO_THROW(wave.LoadFromFile(test::Widen(c.path)));
    else
      EXPECT_THROW(wave.LoadFromFile(test::Widen(c.path)), EFOpenError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(wave.FileSize(), 351145u);  // the sound held stays
    EXPECT_EQ(wave.Player().WAVHeader().FileSize, 351137);
  }
  done = true;
  writer.join();
  TkvWave wave;
  wave.LoadFromFile(test::Widen(VV_SOURCE_DIR "/resources/sounds/about.wav"));
  EXPECT_EQ(wave.FileSize(), 351145u);
}

}  // namespace
}  // namespace vv
