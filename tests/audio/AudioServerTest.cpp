// Real sound through a real PulseAudio server (scripts/start-audio.sh): the
// sink's monitor is recorded while TkvWave plays, and the recording must
// hold the sound. Skipped when no PULSE_SERVER is given.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "kvpack/KvClassesUnits.h"
#include "tests/support/Fixtures.h"

namespace vv {
namespace {

constexpr int kRecordRate = 16000;

// A sine tone as a RIFF/WAVE file: mono, 16 or 24 bits.
std::vector<std::uint8_t> Tone(double hz, double seconds, int rate, int bits) {
  const int bytes = bits / 8;
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
  std::vector<std::uint8_t> b;
  auto add = [&](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  add(36 + frames * bytes, 4);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  add(16, 4);
  add(1, 2);
  add(1, 2);
  add(static_cast<std::uint32_t>(rate), 4);
  add(static_cast<std::uint32_t>(rate * bytes), 4);
  add(static_cast<std::uint32_t>(bytes), 2);
  add(static_cast<std::uint32_t>(bits), 2);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  add(frames * bytes, 4);
  const double full = std::pow(2.0, bits - 1) - 1;
  for (std::uint32_t n = 0; n < frames; ++n) {
    const double v = 0.5 * std::sin(2 * M_PI * hz * n / rate);
    add(static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * full))), bytes);
  }
  return b;
}

class Recorder {
 public:
  Recorder() {
    process_.start(QStringLiteral("parec"),
                   {QStringLiteral("-d"), QStringLiteral("vvnull.monitor"),
                    QStringLiteral("--format=s16le"), QStringLiteral("--rate=16000"),
                    QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=10")});
    process_.waitForStarted();
    // A recorder on a fresh server takes a while to connect: wait until
    // sound (silence) really flows before anything is played.
    QElapsedTimer t;
    t.start();
    while (process_.bytesAvailable() < kRecordRate / 5 && t.elapsed() < 5000) {
      process_.waitForReadyRead(50);
      QCoreApplication::processEvents();
    }
  }
  std::vector<std::int16_t> Finish() {
    Wait(800);  // what the monitor still has on its way
    process_.terminate();
    process_.waitForFinished(3000);
    const QByteArray raw = process_.readAllStandardOutput();
    std::vector<std::int16_t> samples(static_cast<std::size_t>(raw.size() / 2));
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    return samples;
  }
  static void Wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  }

 private:
  QProcess process_;
};

struct Heard {
  double seconds = 0;  // from the first to the last loud sample
  double hz = 0;       // by zero crossings between them
};

Heard Analyse(const std::vector<std::int16_t>& s) {
  std::ptrdiff_t first = -1, last = -1;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (std::abs(s[i]) > 3000) {
      if (first < 0) first = static_cast<std::ptrdiff_t>(i);
      last = static_cast<std::ptrdiff_t>(i);
    }
  Heard h;
  if (first < 0 || last <= first) return h;
  h.seconds = double(last - first) / kRecordRate;
  int crossings = 0;
  for (std::ptrdiff_t i = first + 1; i <= last; ++i)
    if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
  h.hz = crossings / 2.0 / h.seconds;
  return h;
}

// The loud stretches of a recording, in seconds: 10 ms windows whose peak
// is loud, with gaps shorter than 50 ms closed.
std::vector<std::pair<double, double>> LoudStretches(const std::vector<std::int16_t>& s) {
  constexpr std::size_t kWindow = kRecordRate / 100;
  std::vector<std::pair<double, double>> out;
  for (std::size_t w = 0; w + kWindow <= s.size(); w += kWindow) {
    int peak = 0;
    for (std::size_t i = w; i < w + kWindow; ++i) peak = std::max(peak, std::abs(int{s[i]}));
    if (peak <= 3000) continue;
    const double at = double(w) / kRecordRate, end = double(w + kWindow) / kRecordRate;
    if (!out.empty() && at - out.back().second < 0.05)
      out.back().second = end;
    else
      out.emplace_back(at, end);
  }
  return out;
}

bool RunUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) Recorder::Wait(10);
  return done();
}

// Loads the bytes into the holder and counts the ends of its playbacks.
void Load(TkvWave& wave, const std::vector<std::uint8_t>& bytes, int& finished) {
  TMemoryStream stream;
  stream.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  wave.LoadFromStream(stream);
  wave.Player().OnFinishedPlayback = [&finished](TkvWavePlayer*) { ++finished; };
}

class AudioServer : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("PULSE_SERVER") == nullptr)
      GTEST_SKIP() << "no PULSE_SERVER (scripts/start-audio.sh)";
  }
};

TEST_F(AudioServer, PlaysPcmOnceAndReportsTheEnd) {
  for (int bits : {16, 24}) {
    SCOPED_TRACE(bits);
    TkvWave wave;
    int finished = 0;
    Load(wave, Tone(440, 1.0, 22050, bits), finished);
    Recorder recorder;
    ASSERT_TRUE(wave.Play());
    EXPECT_TRUE(RunUntil([&] { return finished > 0; }, 5000));
    const Heard heard = Analyse(recorder.Finish());
    EXPECT_EQ(finished, 1);
    EXPECT_NEAR(heard.hz, 440, 15);
    EXPECT_NEAR(heard.seconds, 1.0, 0.15);
  }
}

TEST_F(AudioServer, StopSilencesAPlayback) {
  TkvWave wave;
  int finished = 0;
  Load(wave, Tone(440, 3.0, 22050, 16), finished);
  Recorder recorder;
  ASSERT_TRUE(wave.Play());
  Recorder::Wait(500);
  EXPECT_TRUE(wave.Stop());
  Recorder::Wait(1000);
  const Heard heard = Analyse(recorder.Finish());
  EXPECT_GT(heard.seconds, 0.2);
  EXPECT_LT(heard.seconds, 0.9);  // far less than the 3 s of the tone
  EXPECT_EQ(finished, 0);
}

TEST_F(AudioServer, PlaysMpegLayer3) {
  const std::filesystem::path mp3 = test::Fixture("tone.mp3");
  if (!std::filesystem::exists(mp3)) GTEST_SKIP() << "tone.mp3 was not built (sox and lame)";
  TkvWave wave;
  wave.LoadFromFile(test::Widen(mp3));
  ASSERT_EQ(wave.FileSize(), std::filesystem::file_size(mp3));
  int finished = 0;
  wave.Player().OnFinishedPlayback = [&](TkvWavePlayer*) { ++finished; };
  Recorder recorder;
  ASSERT_TRUE(wave.Play());
  EXPECT_EQ(wave.Player().BufferSize(), 689);
  EXPECT_TRUE(RunUntil([&] { return finished > 0; }, 5000));
  const Heard heard = Analyse(recorder.Finish());
  EXPECT_NEAR(heard.hz, 440, 15);
  EXPECT_NEAR(heard.seconds, 1.0, 0.2);
}

TEST_F(AudioServer, PauseNearTheEndKeepsTheRestUntilResumed) {
  TkvWave wave;
  int finished = 0;
  const std::vector<std::uint8_t> tone = Tone(440, 1.0, 22050, 16);
  Load(wave, tone, finished);
  Recorder recorder;
  ASSERT_TRUE(wave.Play());
  // Once all but the 8 queued buffers are back, the device holds the whole
  // rest of the sound: the last eighth of a second.
  const std::uint64_t data = tone.size() - 44;
  const std::uint64_t queued = 8u * static_cast<std::uint64_t>(wave.Player().BufferSize());
  ASSERT_TRUE(RunUntil([&] { return wave.Player().PlayedBytes() + queued >= data; }, 3000));
  ASSERT_TRUE(wave.Pause());
  Recorder::Wait(2500);  // longer than a stopped stream is ever waited for
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(wave.Player().State(), wpPaused);
  EXPECT_LT(wave.Player().PlayedBytes(), data);
  ASSERT_TRUE(wave.Pause());  // resumes
  EXPECT_TRUE(RunUntil([&] { return finished > 0; }, 3000));
  const auto loud = LoudStretches(recorder.Finish());
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(wave.Player().PlayedBytes(), data);
  // The sound before the pause, a silence as long as the pause, the rest.
  ASSERT_EQ(loud.size(), 2u);
  EXPECT_GT(loud[1].first - loud[0].second, 2.2);
  EXPECT_GT(loud[1].second - loud[1].first, 0.04);
  EXPECT_NEAR((loud[0].second - loud[0].first) + (loud[1].second - loud[1].first), 1.0, 0.08);
}

// Counts what reaches the window's thread: the times its event loop wakes
// and the timer events it delivers (to any object but the test's own guard).
class ThreadWatch : public QObject {
 public:
  explicit ThreadWatch(int guardTimer) : guard_(guardTimer) {
    QCoreApplication::instance()->installEventFilter(this);
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, this,
            [this] { ++wakeUps; });
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Timer && static_cast<QTimerEvent*>(event)->timerId() != guard_)
      ++timerEvents;
    return false;
  }
  int wakeUps = 0;
  int timerEvents = 0;

 private:
  int guard_;
};

TEST_F(AudioServer, APlaybackWakesTheWindowOnlyForItsFinishedBuffers) {
  TkvWave wave;
  int finished = 0;
  bool onWindowThread = false;
  Load(wave, Tone(440, 2.0, 22050, 16), finished);
  QEventLoop loop;
  wave.Player().OnFinishedPlayback = [&](TkvWavePlayer*) {
    ++finished;
    onWindowThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    loop.quit();
  };
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
  guard.start(10000);
  ThreadWatch watch(guard.timerId());
  ASSERT_TRUE(wave.Play());
  loop.exec();
  const int buffers = static_cast<int>(wave.Player().PlayedBytes() / 689);  // 22050 Hz, 16 bits
  std::printf("%d buffers, %d wake-ups, %d timer events\n", buffers, watch.wakeUps,
              watch.timerEvents);
  ASSERT_EQ(finished, 1);
  EXPECT_TRUE(onWindowThread);
  EXPECT_EQ(buffers, 128);
  // Each finished buffer may wake the window once; the device's opening
  // and closing notices add a few.
  EXPECT_LE(watch.wakeUps, buffers + 8);
  EXPECT_EQ(watch.timerEvents, 0);
}

int Threads() {
  return static_cast<int>(
      QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// The about box opened and closed again and again while its chime plays:
// every device goes with what it started, and the last one plays through.
TEST_F(AudioServer, PlaybacksStoppedAsSoonAsStartedLeaveNothingBehind) {
  TkvWave wave;
  int finished = 0;
  Load(wave, Tone(440, 0.5, 22050, 16), finished);
  ASSERT_TRUE(wave.Play());  // whatever a first connection starts once
  ASSERT_TRUE(wave.Stop());
  const int threads = Threads();
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(wave.Play()) << i;
    if (i % 3 == 1) Recorder::Wait(i);
    if (i % 4 == 2) {
      ASSERT_TRUE(wave.Pause());
    }
    ASSERT_TRUE(wave.Stop()) << i;
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(Threads(), threads);
  EXPECT_EQ(finished, 0);
  ASSERT_TRUE(wave.Play());
  EXPECT_TRUE(RunUntil([&] { return finished > 0; }, 5000));
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(wave.Player().Device(), 0u);
}

// A socket that takes connections and never says a word: opening the device
// gives up on it instead of holding the window for ever.
TEST(SilentAudioServer, OpeningGivesUpOnAServerThatNeverAnswers) {
  test::TempDir dir;
  const std::string path = (dir / "native").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  const char* before = std::getenv("PULSE_SERVER");
  const std::string saved = before != nullptr ? before : "";
  ::setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);
  TkvWave wave;
  int finished = 0;
  Load(wave, Tone(440, 0.2, 8000, 16), finished);
  EXPECT_FALSE(wave.Play());
  EXPECT_EQ(wave.Player().State(), wpStopped);
  EXPECT_EQ(wave.Player().Device(), 0u);
  if (before != nullptr)
    ::setenv("PULSE_SERVER", saved.c_str(), 1);
  else
    ::unsetenv("PULSE_SERVER");
  ::close(listener);
}

// Run with PULSE_SERVER naming a socket where nothing listens and
// VV_EXPECT_NO_AUDIO_SERVER=1 (scripts/test.sh does).
TEST(NoAudioServer, OpeningFailsAndNothingHangs) {
  if (std::getenv("VV_EXPECT_NO_AUDIO_SERVER") == nullptr)
    GTEST_SKIP() << "needs a process without a server";
  TkvWave wave;
  int finished = 0;
  Load(wave, Tone(440, 0.2, 8000, 16), finished);
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(wave.Play());
  EXPECT_EQ(wave.Player().State(), wpStopped);
  EXPECT_LT(t.elapsed(), 5000);
}

}  // namespace
}  // namespace vv
