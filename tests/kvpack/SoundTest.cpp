// The sound classes against a scripted wave-out device: the format readers,
// and the player's buffers, repetition and state machine.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kvpack/KvClassesUnits.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestSounds.h"
#include "tests/support/WaveDouble.h"

// Counts allocations while a test asks for it.
static std::atomic<bool> g_counting{false};
static std::atomic<long> g_allocations{0};
void* operator new(std::size_t n) {
  if (g_counting) ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vv {
namespace {

using test::AboutSound;
using test::Bytes;
using test::Chunk;
using test::Mpeg;
using test::Wave;

struct Read {
  bool wave = false, mpeg = false;
  Bytes format;
  std::int32_t start = 0, end = 0;
};

Read ReadBoth(const Bytes& bytes) {
  TMemoryStream s;
  s.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  TkvWAVHeader header;
  Read r;
  if (auto f = ReadWAVFormat(s, header, r.start, r.end)) {
    r.wave = true;
    r.format = *f;
  } else if (auto m = ReadMPEGFormat(s, r.start, r.end)) {
    r.mpeg = true;
    r.format = *m;
  }
  return r;
}

TEST(WaveFormat, Readers) {
  const Read about = ReadBoth(AboutSound());
  EXPECT_TRUE(about.wave);
  EXPECT_EQ(about.format.size(), 18u);
  EXPECT_EQ(about.start, 46);
  EXPECT_EQ(about.end, 348397);

  struct Case {
    const char* what;
    Bytes bytes;
    bool wave, mpeg;
    std::int32_t start, end;
    std::size_t formatSize;
  };
  const Case cases[] = {
      {"canonical 44-byte header", Wave(1, 2, 8000, 16, 0, {}, {}, 100), true, false, 44, 144, 18},
      {"chunks before data",
       Wave(
           1, 2, 8000, 16, 0, {},
           [] {
             Bytes b = Chunk("fact", 4);
             Bytes l = Chunk("LIST", 13);  // odd: no pad byte is skipped
             b.insert(b.end(), l.begin(), l.end());
             return b;
           }(),
           10),
       true, false, 44 + 12 + 21, 44 + 12 + 21 + 10, 18},
      {"non-PCM with cbSize 2", Wave(2, 4, 8000, 20, 2, {0xAA, 0xBB}, {}, 8), true, false, 48, 56,
       20},
      {"size past the end of the data is not clipped",
       [] {
         Bytes b = Wave(1, 2, 8000, 16, 0, {}, {}, 10);
         test::Put32(b, 40, 100000);
         return b;
       }(),
       true, false, 44, 100044, 18},
      {"lower-case wave: the MPEG reader runs", Wave(1, 2, 8000, 16, 0, {}, {}, 10, "wave"), false,
       false, 0, 0, 0},
      {"no data chunk",
       [] {
         Bytes b = Wave(1, 2, 8000, 16, 0, {}, {}, 0);
         b.resize(36);
         Bytes c = Chunk("LIST", 8);
         b.insert(b.end(), c.begin(), c.end());
         return b;
       }(),
       false, false, 0, 0, 0},
      {"chunk size -8 ends the walk",
       [] {
         Bytes b = Wave(1, 2, 8000, 16, 0, {}, Chunk("JUNK", 0), 4);
         test::Put32(b, 40, 0xFFFFFFF8);
         return b;
       }(),
       false, false, 0, 0, 0},
      {"chunk past the end",
       [] {
         Bytes b = Wave(1, 2, 8000, 16, 0, {}, Chunk("JUNK", 0), 4);
         test::Put32(b, 40, 0x7FFFFFF0);
         return b;
       }(),
       false, false, 0, 0, 0},
      {"truncated header", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, false, false,
       0, 0, 0},
      {"empty", {}, false, false, 0, 0, 0},
      {"MPEG after leading bytes", Mpeg(1000, 0x90, 0xC0), false, true, 1000, 1404, 30},
      {"MPEG header across a 4096-byte block", Mpeg(4094, 0x90, 0x00), false, true, 4094, 4498, 30},
      {"sampling index 3", Mpeg(0, 0x9C, 0x00), false, false, 0, 0, 0},
      {"no frame header", Bytes(9000, 0x12), false, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Read r = ReadBoth(c.bytes);
    EXPECT_EQ(r.wave, c.wave);
    EXPECT_EQ(r.mpeg, c.mpeg);
    if (c.wave || c.mpeg) {
      EXPECT_EQ(r.start, c.start);
      EXPECT_EQ(r.end, c.end);
      EXPECT_EQ(r.format.size(), c.formatSize);
    }
  }

  // A non-PCM tag with a 16-byte fmt chunk takes cbSize from the next
  // chunk's id ("da" = 0x6164 bytes would run past the end: no format).
  EXPECT_FALSE(ReadBoth(Wave(2, 4, 8000, 16, 0, {}, {}, 8)).wave);

  // The Layer III description.
  const Read m = ReadBoth(Mpeg(0, 0x92, 0xC0));  // 128 kbit/s, 44100, padding, mono
  MPEGLAYER3WAVEFORMAT f;
  std::memcpy(&f, m.format.data(), sizeof f);
  EXPECT_EQ(f.wfx.wFormatTag, 0x55);
  EXPECT_EQ(f.wfx.nChannels, 1);
  EXPECT_EQ(f.wfx.nSamplesPerSec, 44100u);
  EXPECT_EQ(f.wfx.nAvgBytesPerSec, 16000u);
  EXPECT_EQ(f.wfx.nBlockAlign, 1);
  EXPECT_EQ(f.wfx.cbSize, 12);
  EXPECT_EQ(f.fdwFlags, 1u);
  EXPECT_EQ(f.nBlockSize, 16000 * 1152 / 44100);
  EXPECT_EQ(f.nCodecDelay, 1393);
  for (std::uint8_t h2 : {0x00, 0xF0}) {  // bit-rate index 0 and 15
    const Read z = ReadBoth(Mpeg(0, h2, 0x00));
    std::memcpy(&f, z.format.data(), sizeof f);
    EXPECT_EQ(f.wfx.nAvgBytesPerSec, 0u);
    EXPECT_EQ(f.nBlockSize, 0);
    EXPECT_EQ(f.wfx.nChannels, 2);
  }
}

TkvWavePlayer& Loaded(TkvWavePlayer& player, const Bytes& bytes) {
  TMemoryStream s;
  s.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  player.LoadFromStream(s);
  return player;
}

TEST(WavePlayer, PlaysTheAboutSoundOnceThroughEightBuffers) {
  test::ScriptedDriver driver;
  TkvWavePlayer player;
  int finished = 0;
  player.OnFinishedPlayback = [&](TkvWavePlayer* sender) {
    EXPECT_EQ(sender, &player);
    EXPECT_EQ(player.State(), wpStopped);
    ++finished;
  };
  Loaded(player, AboutSound());
  ASSERT_TRUE(player.Play());
  EXPECT_EQ(player.State(), wpPlaying);
  EXPECT_EQ(player.BufferSize(), 750);
  EXPECT_EQ(driver.Last().queued.size(), 8u);
  EXPECT_EQ(player.PlayingBufferCount(), 8);
  driver.PlayAll();
  const auto& w = driver.Last().written;
  ASSERT_EQ(w.size(), 465u);
  EXPECT_EQ(std::count(w.begin(), w.end(), 750u), 464);
  EXPECT_EQ(w.back(), 351u);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(player.State(), wpStopped);
  EXPECT_EQ(player.Device(), 0u);  // closed
}

TEST(WavePlayer, BufferSizes) {
  struct Case {
    Bytes bytes;
    std::int32_t size;
  };
  const Case cases[] = {
      {Mpeg(0, 0x90, 0x00, 20000), 689},               // MPEG at 44,100
      {Wave(1, 3, 22050, 16, 0, {}, {}, 3000), 1033},  // not a multiple of the block align
      // A crafted block align would ask 8 x 49 MB: capped at whole frames.
      {Wave(1, 65535, 48000, 16, 0, {}, {}, 3000), 16 * 65535},
  };
  for (const Case& c : cases) {
    test::ScriptedDriver driver;
    TkvWavePlayer player;
    Loaded(player, c.bytes);
    ASSERT_TRUE(player.Play());
    EXPECT_EQ(player.BufferSize(), c.size);
    player.Stop();
  }
}

TEST(WavePlayer, Repetition) {
  const Bytes data = Wave(1, 2, 8000, 16, 0, {}, {}, 5000);  // buffer 250 bytes, 20 per pass
  {
    test::ScriptedDriver driver;
    TkvWavePlayer player;
    Loaded(player, data).SetLoops(3);
    int finished = 0;
    player.OnFinishedPlayback = [&](TkvWavePlayer*) { ++finished; };
    player.Play();
    driver.PlayAll();
    std::uint64_t total = 0;
    for (auto n : driver.Last().written) total += n;
    EXPECT_EQ(total, 3u * 5000u);
    EXPECT_EQ(finished, 1);
  }
  {
    // Loop with data shorter than a buffer: only buffer 0 carries it.
    test::ScriptedDriver driver;
    TkvWavePlayer player;
    Loaded(player, Wave(1, 2, 8000, 16, 0, {}, {}, 100)).SetLoop(true);
    player.Play();
    EXPECT_EQ(driver.Last().queued.size(), 1u);
    for (int i = 0; i < 10; ++i) {
      ASSERT_TRUE(driver.Last().PlayOne());
      QCoreApplication::processEvents();
      EXPECT_EQ(driver.Last().queued.size(), 1u);
    }
    player.SetLoop(false);  // the current pass is the last
    driver.PlayAll();
    EXPECT_EQ(player.State(), wpStopped);
  }
}

TEST(WavePlayer, StateMachine) {
  test::ScriptedDriver driver;
  TkvWavePlayer fresh;
  EXPECT_FALSE(fresh.Reset());  // no device ever opened
  EXPECT_EQ(fresh.State(), wpStopped);
  EXPECT_FALSE(fresh.Play());  // nothing loaded
  EXPECT_FALSE(fresh.Pause());
  EXPECT_FALSE(fresh.Stop());

  TkvWavePlayer player;
  Loaded(player, AboutSound());
  EXPECT_TRUE(player.Play());
  EXPECT_FALSE(player.Play());  // while playing
  EXPECT_TRUE(player.Pause());
  EXPECT_EQ(player.State(), wpPaused);
  EXPECT_TRUE(player.Play());  // resumes
  EXPECT_EQ(player.State(), wpPlaying);
  EXPECT_TRUE(player.Pause());
  EXPECT_TRUE(player.Pause());
  EXPECT_EQ(player.State(), wpPlaying);
  EXPECT_EQ(driver.log, (std::vector<std::string>{"open", "pause", "restart", "pause", "restart"}));
  EXPECT_TRUE(player.Stop());  // buffers queued: silenced, then closed
  EXPECT_EQ(player.State(), wpStopped);
  EXPECT_EQ(player.Device(), 0u);

  driver.openResult = MMSYSERR_NODRIVER;  // no sound server
  EXPECT_FALSE(player.Play());
  EXPECT_EQ(player.State(), wpStopped);
}

TEST(WavePlayer, NoDataOrNoBufferSizeQueuesNothing) {
  for (const Bytes& bytes : {Wave(1, 2, 8000, 16, 0, {}, {}, 0), Wave(1, 1, 50, 16, 0, {}, {}, 100),
                             Wave(1, 0, 48000, 16, 0, {}, {}, 100)}) {
    test::ScriptedDriver driver;
    TkvWavePlayer player;
    int finished = 0;
    player.OnFinishedPlayback = [&](TkvWavePlayer*) { ++finished; };
    Loaded(player, bytes);
    EXPECT_TRUE(player.Play());
    EXPECT_EQ(player.State(), wpPlaying);
    EXPECT_TRUE(driver.Last().queued.empty());
    EXPECT_TRUE(player.Stop());
    EXPECT_EQ(finished, 0);
  }
}

TEST(WavePlayer, LateMessagesOfAGivenUpDeviceTouchNothing) {
  test::ScriptedDriver driver;
  TkvWavePlayer player;
  Loaded(player, AboutSound());
  player.Play();
  // The device plays the last... here the first buffer, but its message is
  // handled only after Stop.
  driver.Last().PlayOne();
  EXPECT_TRUE(player.Stop());
  EXPECT_TRUE(player.Play());  // a new device over the same headers
  const auto flags = player.Buffer(0).dwFlags;
  const int count = player.PlayingBufferCount();
  QCoreApplication::processEvents();  // the old device's messages arrive now
  EXPECT_EQ(player.Buffer(0).dwFlags, flags);
  EXPECT_EQ(player.PlayingBufferCount(), count);
  EXPECT_EQ(player.State(), wpPlaying);

  // After Reset the device is released once its buffers are back.
  EXPECT_TRUE(player.Reset());
  QCoreApplication::processEvents();
  EXPECT_EQ(player.Device(), 0u);
}

TEST(WavePlayer, LoadingDuringPlaybackFeedsTheNextBuffers) {
  test::ScriptedDriver driver;
  TkvWavePlayer player;
  Loaded(player, Wave(1, 2, 8000, 16, 0, {}, {}, 5000));
  player.Play();
  Bytes other = Wave(1, 2, 8000, 16, 0, {}, {}, 5000);
  for (std::size_t i = 44; i < other.size(); ++i) other[i] = 0xEE;
  Loaded(player, other);
  EXPECT_EQ(player.State(), wpPlaying);
  driver.Last().PlayOne();
  QCoreApplication::processEvents();
  // The refill goes on in the new bytes, from just after their header record
  // (offset 38: the rest of the data chunk's header), within the old range.
  const WAVEHDR* refilled = driver.Last().queued.back();
  EXPECT_EQ(refilled->lpData[0], 't');
  EXPECT_EQ(refilled->lpData[6], 0xEE);

  // Bytes that end before the data start: a looping playback finds nothing
  // at its rewind, so it ends by itself instead of losing its buffers one by
  // one and playing on forever in silence.
  int finished = 0;
  player.OnFinishedPlayback = [&](TkvWavePlayer*) { ++finished; };
  player.SetLoop(true);
  Loaded(player, Bytes(other.begin(), other.begin() + 40));
  driver.PlayAll();
  EXPECT_EQ(player.State(), wpStopped);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(player.Device(), 0u);
}

TEST(WavePlayer, RefillingAllocatesNothing) {
  test::ScriptedDriver driver;
  TkvWavePlayer player;
  Loaded(player, AboutSound());
  player.Play();
  QCoreApplication::processEvents();  // the open notification
  test::ScriptedState& out = driver.Last();
  out.written.reserve(1000);
  long allocations = 0;
  for (int i = 0; i < 101; ++i) {
    // The device hands the oldest buffer back (posting MM_WOM_DONE is the
    // device's work); what the player does with it is counted.
    ASSERT_TRUE(out.PlayOne());
    g_allocations = 0;
    g_counting = true;
    QCoreApplication::sendPostedEvents();
    g_counting = false;
    if (i > 0) allocations += g_allocations;  // the first message warms up what is made once
  }
  EXPECT_EQ(allocations, 0);
  player.Stop();
}

}  // namespace
}  // namespace vv
