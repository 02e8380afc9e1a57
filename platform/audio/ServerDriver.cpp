// Wave-out over the desktop's sound server (PulseAudio, or PipeWire's pulse
// service) through libpulse; MPEG audio is decoded with libmpg123 on the way.
//
// Each open device has a connection of its own, served by PulseAudio's
// threaded main loop: the server's requests for data, its clock and its
// underrun notices are handled on that loop's thread, and so is the moment a
// buffer has been played. The window's thread is not polled: it hears of the
// device only through the finished buffers handed back (MM_WOM_DONE).
//
// A buffer counts as played when the server's playback clock has passed its
// last byte, not when the server has taken it: the player then closes the
// device at the end of a sound without cutting its tail off.

#include <mpg123.h>
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/audio/WaveOut.h"

namespace vv {

namespace {

// The player keeps an eighth of a second queued (eight buffers of 1/64 s)
// and refills a buffer only when it comes back, so what the server has
// ahead of the ear is that eighth less the sink's latency and how late a
// played buffer comes back. The figures below keep both short while waking
// the two threads as seldom as they can.
//
// What the stream may hold; the server splits it between the sink's
// latency and the stream's own queue (PA_STREAM_ADJUST_LATENCY).
constexpr pa_usec_t kTargetUsec = 160 * PA_USEC_PER_MSEC;
// The server asks for more each time this much has been played. Its
// requests are what wakes the loop's thread while a sound plays, and the
// buffers played by then are handed back at them.
constexpr pa_usec_t kRequestUsec = 40 * PA_USEC_PER_MSEC;
// Without a request, a timer hands back what has been played, no sooner
// than this after the last look: a few buffers at a time.
constexpr pa_usec_t kBatchUsec = 50 * PA_USEC_PER_MSEC;
// A buffer queued while the server holds less than this is written at once
// from the queuing thread; otherwise at the loop's next wake.
constexpr pa_usec_t kLowUsec = 60 * PA_USEC_PER_MSEC;
// How long opening waits for a server that accepts the connection but does
// not answer.
constexpr pa_usec_t kOpenDeadlineUsec = 2 * PA_USEC_PER_SEC;
// The clock is looked at again at least this often while buffers wait.
constexpr pa_usec_t kLongestWaitUsec = 250 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kShortestWaitUsec = 2 * PA_USEC_PER_MSEC;
// A clock that stands still this long with everything written (a server
// that neither plays nor says why) no longer holds the buffers back.
constexpr pa_usec_t kStallUsec = 2 * PA_USEC_PER_SEC;
constexpr std::size_t kPendingRoom = 1 << 20;

// The threaded main loop's lock, held for a scope.
class Locked {
 public:
  explicit Locked(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~Locked() { pa_threaded_mainloop_unlock(loop_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

struct Decoder {
  void operator()(mpg123_handle* h) const { mpg123_delete(h); }
};
using DecoderPtr = std::unique_ptr<mpg123_handle, Decoder>;

class ServerOutput : public WaveOutput {
 public:
  ServerOutput(const pa_sample_spec& spec, const pa_channel_map& map, DecoderPtr decoder)
      : spec_(spec),
        map_(map),
        frame_(pa_frame_size(&spec)),
        lowBytes_(static_cast<std::int64_t>(pa_usec_to_bytes(kLowUsec, &spec))),
        decoder_(std::move(decoder)) {
    pending_.reserve(kPendingRoom);
    entries_.reserve(64);
  }

  ~ServerOutput() override {
    if (loop_ == nullptr) return;
    {
      Locked lock(loop_);
      DropStream();
      if (timer_ != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(timer_);
      if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
      }
    }
    pa_threaded_mainloop_stop(loop_);
    if (context_ != nullptr) pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
  }

  // Connects to the server and opens the stream, waiting for both (or for
  // the deadline). MMSYSERR_NODRIVER when there is no server to play on.
  MMRESULT Open() {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return MMSYSERR_ERROR;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Ve-VARezuroz");
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "event");
    context_ =
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Ve-VARezuroz", props);
    pa_proplist_free(props);
    if (context_ == nullptr) return MMSYSERR_ERROR;
    pa_context_set_state_callback(context_, &ServerOutput::OnContextState, this);
    // Never start a server of our own: a desktop without one has no sound.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return MMSYSERR_NODRIVER;
    if (pa_threaded_mainloop_start(loop_) < 0) return MMSYSERR_ERROR;

    Locked lock(loop_);
    timer_ = pa_context_rttime_new(context_, pa_rtclock_now() + kOpenDeadlineUsec,
                                   &ServerOutput::OnTimer, this);
    opening_ = true;
    while (pa_context_get_state(context_) != PA_CONTEXT_READY &&
           PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) && !timedOut_)
      pa_threaded_mainloop_wait(loop_);
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) return MMSYSERR_NODRIVER;
    if (!CreateStream()) return WAVERR_BADFORMAT;
    while (pa_stream_get_state(stream_) == PA_STREAM_CREATING && !timedOut_)
      pa_threaded_mainloop_wait(loop_);
    opening_ = false;
    pa_context_rttime_restart(context_, timer_, PA_USEC_INVALID);
    if (timedOut_) return MMSYSERR_NODRIVER;  // a server that does not answer
    // The server refuses a format it cannot play (a rate or a channel count
    // beyond it) by failing the stream.
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return WAVERR_BADFORMAT;
    return MMSYSERR_NOERROR;
  }

  void Queue(WAVEHDR* header) override {
    Locked lock(loop_);
    if (stream_ == nullptr && !broken_) CreateStream();
    if (decoder_ != nullptr)
      Decode(header->lpData, header->dwBufferLength);
    else
      Append(header->lpData, header->dwBufferLength);
    // A buffer ends with its last whole frame: a part of a frame is no
    // sound the server can play, and waits for the rest in the next one.
    const auto frame = static_cast<std::int64_t>(frame_);
    entries_.push_back({header, converted_ / frame * frame});
    if (broken_) {
      // Nothing will play it: it is done as soon as it is queued.
      pending_.clear();
      sent_ = 0;
      written_ = floor_ = converted_;
    }
    // The loop's thread writes at its next wake (a buffer played, or the
    // server asking for more); only a server running short is written to
    // from here, sparing that thread a wake per buffer.
    if (written_ - Played(pa_rtclock_now()) < lowBytes_) Feed();
    Update(false);
  }

  bool Pause() override {
    Locked lock(loop_);
    paused_ = true;
    // A stream still being made is corked once it is there.
    if (stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY) Corked(true);
    Arm(PA_USEC_INVALID, true);
    return !broken_;
  }

  bool Restart() override {
    Locked lock(loop_);
    paused_ = false;
    stillSince_ = PA_USEC_INVALID;
    if (stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY) Corked(false);
    Update(false);
    return !broken_;
  }

  void Reset() override {
    Locked lock(loop_);
    // Dropping the stream silences it at once; what is written next starts
    // a new one, running.
    DropStream();
    paused_ = false;
    entries_.clear();
    pending_.clear();
    sent_ = 0;
    converted_ = written_ = floor_ = drained_ = 0;
    drainAt_ = stillSince_ = PA_USEC_INVALID;
    Arm(PA_USEC_INVALID, true);
    if (decoder_ != nullptr) {
      // The decoder forgets the half frame it may hold.
      mpg123_close(decoder_.get());
      mpg123_open_feed(decoder_.get());
    }
  }

 private:
  struct Entry {
    WAVEHDR* header;
    std::int64_t end;  // stream bytes up to and including this buffer's
  };

  bool CreateStream() {
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "event");
    stream_ = pa_stream_new_with_proplist(context_, "wave-out", &spec_, &map_, props);
    pa_proplist_free(props);
    if (stream_ == nullptr) return false;
    pa_stream_set_state_callback(stream_, &ServerOutput::OnStreamState, this);
    pa_stream_set_write_callback(stream_, &ServerOutput::OnWrite, this);
    pa_stream_set_underflow_callback(stream_, &ServerOutput::OnUnderflow, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kTargetUsec, &spec_));
    // Playback starts with the first frame: a short sound must not wait
    // for more than it has.
    attr.prebuf = static_cast<std::uint32_t>(frame_);
    attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(kRequestUsec, &spec_));
    attr.fragsize = static_cast<std::uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) {
      DropStream();
      return false;
    }
    return true;
  }

  void DropStream() {
    if (stream_ == nullptr) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  void Corked(bool corked) {
    if (pa_operation* op = pa_stream_cork(stream_, corked ? 1 : 0, nullptr, nullptr))
      pa_operation_unref(op);
  }

  void Append(const std::uint8_t* bytes, std::size_t n) {
    pending_.insert(pending_.end(), bytes, bytes + n);
    converted_ += static_cast<std::int64_t>(n);
  }

  void Decode(const std::uint8_t* data, std::size_t size) {
    unsigned char out[8192];
    std::size_t done = 0;
    int rc = mpg123_decode(decoder_.get(), data, size, out, sizeof out, &done);
    for (;;) {
      if (done > 0) Append(out, done);
      if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) break;  // needs more input, or an error
      rc = mpg123_decode(decoder_.get(), nullptr, 0, out, sizeof out, &done);
    }
  }

  // Writes what the server has room for, in whole frames.
  void Feed() {
    if (stream_ == nullptr || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    const std::size_t room = pa_stream_writable_size(stream_);
    if (room == static_cast<std::size_t>(-1)) return;
    const std::size_t n = std::min(room, pending_.size() - sent_) / frame_ * frame_;
    if (n == 0) return;
    if (pa_stream_write(stream_, pending_.data() + sent_, n, nullptr, 0, PA_SEEK_RELATIVE) < 0)
      return;
    sent_ += n;
    written_ += static_cast<std::int64_t>(n);
    if (sent_ == pending_.size()) {
      pending_.clear();  // keeps its room
      sent_ = 0;
    } else if (sent_ > kPendingRoom / 2) {
      // The unsent rest to the front, within the room already made.
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(sent_));
      sent_ = 0;
    }
  }

  // Bytes of the stream played so far: by the server's clock, or by what
  // ran out (an underrun) once the server's latency has passed since.
  std::int64_t Played(pa_usec_t now) {
    if (drainAt_ != PA_USEC_INVALID && now >= drainAt_) {
      floor_ = std::max(floor_, drained_);
      drainAt_ = PA_USEC_INVALID;
    }
    std::int64_t played = floor_;
    pa_usec_t clock = 0;
    if (stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY &&
        pa_stream_get_time(stream_, &clock) == 0)
      played = std::max(played, static_cast<std::int64_t>(pa_usec_to_bytes(clock, &spec_)));
    return std::min(played, written_);
  }

  // Hands back the buffers played and sets the timer for the next ones.
  // Buffers are handed back a few at a time, so that neither this thread
  // nor the window's wakes for every one of them. The window's thread
  // calls this too (a buffer queued, a pause ended): it then leaves a
  // timer that is set alone, since setting it wakes the loop's thread.
  void Update(bool onLoop) {
    if (paused_ || entries_.empty()) {
      Arm(PA_USEC_INVALID, true);
      return;
    }
    const pa_usec_t now = pa_rtclock_now();
    std::int64_t played = Played(now);
    // The clock of a stream that has everything it will get and plays on
    // without moving is no measure any more.
    const bool allWritten = pending_.size() - sent_ < frame_;
    if (!allWritten || played != lastPlayed_ || stillSince_ == PA_USEC_INVALID) {
      lastPlayed_ = played;
      stillSince_ = now;
    } else if (now - stillSince_ >= kStallUsec) {
      floor_ = written_;
      played = written_;
    }
    while (!entries_.empty() && entries_.front().end <= played) {
      WAVEHDR* header = entries_.front().header;
      entries_.erase(entries_.begin());
      if (Finished) Finished(header);
    }
    if (entries_.empty()) {
      Arm(PA_USEC_INVALID, true);
      return;
    }
    const std::int64_t ahead = std::max<std::int64_t>(entries_.front().end - played, 0);
    pa_usec_t wait = pa_bytes_to_usec(static_cast<std::uint64_t>(ahead), &spec_);
    wait = std::clamp(wait, kBatchUsec, kLongestWaitUsec);
    pa_usec_t at = now + wait;
    if (drainAt_ != PA_USEC_INVALID) at = std::min(at, drainAt_);
    Arm(at, onLoop);
  }

  void Arm(pa_usec_t at, bool force) {
    if (timer_ == nullptr) return;
    if (at == PA_USEC_INVALID) {
      if (timerAt_ != PA_USEC_INVALID) pa_context_rttime_restart(context_, timer_, PA_USEC_INVALID);
      timerAt_ = PA_USEC_INVALID;
      return;
    }
    if (!force && timerAt_ != PA_USEC_INVALID && timerAt_ <= at) return;
    timerAt_ = at;
    pa_context_rttime_restart(context_, timer_, at);
  }

  // A stream that failed (the server went away) plays nothing more: its
  // buffers come back at once instead of never.
  void GiveUp() {
    broken_ = true;
    DropStream();
    written_ = floor_ = converted_;
    pending_.clear();
    sent_ = 0;
    Update(true);
  }

  static void OnContextState(pa_context* c, void* self) {
    auto* out = static_cast<ServerOutput*>(self);
    if (out->opening_) pa_threaded_mainloop_signal(out->loop_, 0);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c)) && !out->opening_) out->GiveUp();
  }

  static void OnStreamState(pa_stream* s, void* self) {
    auto* out = static_cast<ServerOutput*>(self);
    if (out->opening_) {
      pa_threaded_mainloop_signal(out->loop_, 0);
      return;
    }
    const pa_stream_state_t state = pa_stream_get_state(s);
    // Paused while it was being made: corked before anything is written.
    if (state == PA_STREAM_READY && out->paused_) out->Corked(true);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) out->GiveUp();
  }

  static void OnWrite(pa_stream*, std::size_t, void* self) {
    auto* out = static_cast<ServerOutput*>(self);
    out->Feed();
    out->Update(true);
  }

  static void OnUnderflow(pa_stream* s, void* self) {
    auto* out = static_cast<ServerOutput*>(self);
    // The server has taken everything written; it is heard once what its
    // own buffer held before has been played.
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(s, &latency, &negative) != 0 || negative != 0) latency = 0;
    // Where it ran out: more may have been written since the server said so.
    const std::int64_t at = pa_stream_get_underflow_index(s);
    out->drained_ = at >= 0 ? std::min(at, out->written_) : out->written_;
    out->drainAt_ = pa_rtclock_now() + std::min(latency, kStallUsec) + kShortestWaitUsec;
    out->Update(true);
  }

  static void OnTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* out = static_cast<ServerOutput*>(self);
    if (out->opening_) {
      out->timedOut_ = true;
      pa_threaded_mainloop_signal(out->loop_, 0);
      return;
    }
    out->timerAt_ = PA_USEC_INVALID;  // spent
    out->Feed();
    out->Update(true);
  }

  // Everything below is guarded by the main loop's lock.
  const pa_sample_spec spec_;
  const pa_channel_map map_;
  const std::size_t frame_;
  const std::int64_t lowBytes_;
  DecoderPtr decoder_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;  // null after a reset, until the next buffer
  pa_time_event* timer_ = nullptr;
  pa_usec_t timerAt_ = PA_USEC_INVALID;  // when it is set to go off
  bool opening_ = false;
  bool timedOut_ = false;
  bool paused_ = false;
  bool broken_ = false;
  std::vector<std::uint8_t> pending_;  // converted bytes, from sent_ on not yet written
  std::size_t sent_ = 0;
  std::int64_t converted_ = 0;  // bytes made for the stream so far
  std::int64_t written_ = 0;    // bytes the server has taken
  std::int64_t floor_ = 0;      // bytes known to be played whatever the clock says
  std::int64_t drained_ = 0;    // what had been written when the stream ran out
  pa_usec_t drainAt_ = PA_USEC_INVALID;
  std::int64_t lastPlayed_ = -1;
  pa_usec_t stillSince_ = PA_USEC_INVALID;
  std::vector<Entry> entries_;
};

class Server : public WaveOutDriver {
 public:
  MMRESULT Open(const WAVEFORMATEX& f, const std::uint8_t*,
                std::unique_ptr<WaveOutput>& output) override {
    if (f.nChannels == 0 || f.nSamplesPerSec == 0) return WAVERR_BADFORMAT;
    pa_sample_spec spec{};
    spec.rate = f.nSamplesPerSec;
    spec.channels = static_cast<std::uint8_t>(std::min<unsigned>(f.nChannels, 255));
    DecoderPtr decoder;
    if (f.wFormatTag == WAVE_FORMAT_MPEGLAYER3) {
      decoder.reset(OpenDecoder(f));
      if (decoder == nullptr) return WAVERR_BADFORMAT;
      spec.format = PA_SAMPLE_S16LE;
      spec.channels = f.nChannels == 1 ? 1 : 2;  // what the decoder gives
    } else if (f.wFormatTag == WAVE_FORMAT_PCM || f.wFormatTag == 0xFFFE) {
      switch (f.wBitsPerSample) {
        case 8:
          spec.format = PA_SAMPLE_U8;
          break;
        case 16:
          spec.format = PA_SAMPLE_S16LE;
          break;
        case 24:
          spec.format = PA_SAMPLE_S24LE;
          break;
        case 32:
          spec.format = PA_SAMPLE_S32LE;
          break;
        default:
          return WAVERR_BADFORMAT;
      }
    } else if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && f.wBitsPerSample == 32) {
      spec.format = PA_SAMPLE_FLOAT32LE;
    } else {
      return WAVERR_BADFORMAT;
    }
    // The channels in the order a wave file has them.
    pa_channel_map map;
    if (f.nChannels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec) ||
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX) == nullptr)
      return WAVERR_BADFORMAT;

    auto out = std::make_unique<ServerOutput>(spec, map, std::move(decoder));
    if (const MMRESULT opened = out->Open(); opened != MMSYSERR_NOERROR) return opened;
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
