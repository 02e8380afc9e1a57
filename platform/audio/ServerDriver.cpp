// Wave-out over the desktop's sound server: PCM through Qt Multimedia's
// QAudioSink (PulseAudio, or PipeWire's pulse service), MPEG audio decoded
// with libmpg123 on the way. A buffer counts as played when the server's
// playback time has passed its last byte, not when Qt has taken it.

#include <mpg123.h>

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/audio/WaveOut.h"

namespace vv {

namespace {

constexpr int kPumpMs = 5;
constexpr qsizetype kPendingRoom = 1 << 20;
constexpr int kStallMs = 2000;
constexpr int kNearEndStallMs = 200;

enum class Conversion { None, Widen24, Mpeg };

class ServerOutput : public QObject, public WaveOutput {
 public:
  ServerOutput(const QAudioDevice& device, const QAudioFormat& format, Conversion conversion,
               mpg123_handle* decoder)
      : format_(format),
        conversion_(conversion),
        decoder_(decoder),
        sink_(new QAudioSink(device, format, this)) {
    pending_.reserve(kPendingRoom);
    entries_.reserve(64);
    timer_.setInterval(kPumpMs);
    connect(&timer_, &QTimer::timeout, this, [this] { Pump(); });
  }
  ~ServerOutput() override {
    timer_.stop();
    sink_->stop();
    if (decoder_ != nullptr) mpg123_delete(decoder_);
  }

  bool Start() {
    io_ = sink_->start();
    if (io_ == nullptr || sink_->error() != QAudio::NoError) return false;
    timer_.start();
    return true;
  }

  void Queue(WAVEHDR* header) override {
    const auto* data = header->lpData;
    const qsizetype size = header->dwBufferLength;
    switch (conversion_) {
      case Conversion::None:
        Append(reinterpret_cast<const char*>(data), size);
        break;
      case Conversion::Widen24:
        // QAudioSink has no 24-bit samples: each becomes a 32-bit one. A
        // buffer may end inside a sample; its bytes wait for the next one.
        for (qsizetype i = 0; i < size; ++i) {
          carry_[carried_++] = static_cast<char>(data[i]);
          if (carried_ == 3) {
            const char widened[4] = {0, carry_[0], carry_[1], carry_[2]};
            Append(widened, 4);
            carried_ = 0;
          }
        }
        break;
      case Conversion::Mpeg:
        Decode(data, static_cast<std::size_t>(size));
        break;
    }
    entries_.push_back({header, written_ + static_cast<qint64>(pending_.size() - sent_)});
    Pump();
  }

  bool Pause() override {
    paused_ = true;
    sink_->suspend();
    return sink_->error() == QAudio::NoError;
  }
  bool Restart() override {
    paused_ = false;
    stalledPumps_ = 0;
    sink_->resume();
    return sink_->error() == QAudio::NoError;
  }
  void Reset() override {
    paused_ = false;  // the sink starts afresh, running
    entries_.clear();
    carried_ = 0;
    pending_.clear();
    sent_ = 0;
    sink_->stop();
    written_ = 0;
    io_ = sink_->start();  // stays open for what is written next
  }

 private:
  struct Entry {
    WAVEHDR* header;
    qint64 end;  // output bytes up to and including this buffer's
  };

  void Append(const char* bytes, qsizetype n) { pending_.insert(pending_.end(), bytes, bytes + n); }

  void Decode(const std::uint8_t* data, std::size_t size) {
    unsigned char out[8192];
    std::size_t done = 0;
    int rc = mpg123_decode(decoder_, data, size, out, sizeof out, &done);
    for (;;) {
      if (done > 0) Append(reinterpret_cast<const char*>(out), static_cast<qsizetype>(done));
      if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) break;  // needs more input, or an error
      rc = mpg123_decode(decoder_, nullptr, 0, out, sizeof out, &done);
    }
  }

  qint64 PlayedBytes() const { return format_.bytesForDuration(sink_->processedUSecs()); }

  void Pump() {
    // Whole frames only: the server refuses a part of one (a buffer need not
    // hold whole frames, e.g. 689 bytes of 16-bit sound).
    const qint64 frame = std::max(1, format_.bytesPerFrame());
    const qint64 ready = (static_cast<qint64>(pending_.size()) - sent_) / frame * frame;
    if (io_ != nullptr && ready > 0) {
      const qint64 n = io_->write(pending_.data() + sent_, ready);
      if (n > 0) {
        sent_ += n;
        written_ += n;
      }
      if (sent_ == static_cast<qsizetype>(pending_.size())) {
        pending_.clear();  // keeps its room
        sent_ = 0;
      } else if (sent_ > kPendingRoom / 2) {
        // Move the unsent rest to the front, within the room already made.
        pending_.erase(pending_.begin(), pending_.begin() + sent_);
        sent_ = 0;
      }
    }
    qint64 played = PlayedBytes();
    // The server's clock is the measure: data Qt has taken may still wait
    // in the server's own buffer. Only a clock that stands still for long
    // with everything written (a stream that stopped) ends the wait. A
    // paused stream stands still on purpose, for as long as it likes: its
    // buffers are not played, so none of them is handed back.
    if (paused_ || played != lastPlayed_ || !pending_.empty() || entries_.empty()) {
      lastPlayed_ = played;
      stalledPumps_ = 0;
    } else {
      // A clock stopped just short of the end (the server holds back a last
      // partial period) ends soon; one stopped far from it waits longer.
      const bool nearEnd = written_ - played <= sink_->bufferSize();
      if (++stalledPumps_ * kPumpMs > (nearEnd ? kNearEndStallMs : kStallMs)) played = written_;
    }
    while (!entries_.empty() && entries_.front().end <= played) {
      WAVEHDR* header = entries_.front().header;
      entries_.erase(entries_.begin());
      if (Finished) Finished(header);
    }
  }

  QAudioFormat format_;
  Conversion conversion_;
  mpg123_handle* decoder_;
  QAudioSink* sink_;
  QIODevice* io_ = nullptr;
  QTimer timer_;
  std::vector<char> pending_;  // converted bytes not yet taken by the sink
  qsizetype sent_ = 0;
  qint64 written_ = 0;  // bytes the sink has taken
  std::vector<Entry> entries_;
  qint64 lastPlayed_ = -1;
  int stalledPumps_ = 0;
  bool paused_ = false;
  char carry_[3] = {};
  int carried_ = 0;
};

class Server : public WaveOutDriver {
 public:
  MMRESULT Open(const WAVEFORMATEX& f, const std::uint8_t*,
                std::unique_ptr<WaveOutput>& output) override {
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) return MMSYSERR_NODRIVER;  // no sound server
    if (f.nChannels == 0 || f.nSamplesPerSec == 0) return WAVERR_BADFORMAT;

    QAudioFormat format;
    format.setSampleRate(static_cast<int>(f.nSamplesPerSec));
    format.setChannelCount(f.nChannels);
    Conversion conversion = Conversion::None;
    mpg123_handle* decoder = nullptr;
    if (f.wFormatTag == WAVE_FORMAT_MPEGLAYER3) {
      decoder = OpenDecoder(f);
      if (decoder == nullptr) return WAVERR_BADFORMAT;
      format.setSampleFormat(QAudioFormat::Int16);
      conversion = Conversion::Mpeg;
    } else if (f.wFormatTag == WAVE_FORMAT_PCM || f.wFormatTag == 0xFFFE) {
      switch (f.wBitsPerSample) {
        case 8:
          format.setSampleFormat(QAudioFormat::UInt8);
          break;
        case 16:
          format.setSampleFormat(QAudioFormat::Int16);
          break;
        case 24:
          format.setSampleFormat(QAudioFormat::Int32);
          conversion = Conversion::Widen24;
          break;
        case 32:
          format.setSampleFormat(QAudioFormat::Int32);
          break;
        default:
          return WAVERR_BADFORMAT;
      }
    } else if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && f.wBitsPerSample == 32) {
      format.setSampleFormat(QAudioFormat::Float);
    } else {
      return WAVERR_BADFORMAT;
    }
    auto out = std::make_unique<ServerOutput>(device, format, conversion, decoder);
    if (!out->Start()) return MMSYSERR_ERROR;
    output = std::move(out);
    return MMSYSERR_NOERROR;
  }

 private:
  static mpg123_handle* OpenDecoder(const WAVEFORMATEX& f) {
    static const bool ready = mpg123_init() == MPG123_OK;
    if (!ready) return nullptr;
    int error = 0;
    mpg123_handle* h = mpg123_new(nullptr, &error);
    if (h == nullptr) return nullptr;
    mpg123_param(h, MPG123_FLAGS, MPG123_QUIET, 0);
    mpg123_format_none(h);
    const int channels = f.nChannels == 1 ? MPG123_MONO : MPG123_STEREO;
    if (mpg123_format(h, static_cast<long>(f.nSamplesPerSec), channels, MPG123_ENC_SIGNED_16) !=
            MPG123_OK ||
        mpg123_open_feed(h) != MPG123_OK) {
      mpg123_delete(h);
      return nullptr;
    }
    return h;
  }
};

}  // namespace

WaveOutDriver& ServerDriver() {
  static Server server;
  return server;
}

}  // namespace vv
