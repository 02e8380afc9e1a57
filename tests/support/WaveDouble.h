#pragma once
// A wave-out driver for tests: it records what the player asks of the
// device, and the test decides when each queued buffer has been played.

#include <QCoreApplication>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/WaveOut.h"

namespace vv::test {

// What a test sees of one opened device; it outlives the device, which the
// player closes by itself at the end of a playback.
struct ScriptedState {
  std::vector<WAVEHDR*> queued;
  std::vector<std::uint32_t> written;  // lengths of every buffer written, in order
  WaveOutput* output = nullptr;        // null once the device is closed
  // The device has played the oldest queued buffer.
  bool PlayOne() {
    if (output == nullptr || queued.empty()) return false;
    WAVEHDR* h = queued.front();
    queued.erase(queued.begin());
    output->Finished(h);
    return true;
  }
};

class ScriptedOutput : public WaveOutput {
 public:
  ScriptedOutput(std::vector<std::string>& log, std::shared_ptr<ScriptedState> state)
      : log_(log), state_(std::move(state)) {
    state_->output = this;
    state_->queued.reserve(64);
  }
  ~ScriptedOutput() override { state_->output = nullptr; }
  void Queue(WAVEHDR* header) override {
    state_->queued.push_back(header);
    state_->written.push_back(header->dwBufferLength);
  }
  bool Pause() override {
    log_.push_back("pause");
    return true;
  }
  bool Restart() override {
    log_.push_back("restart");
    return true;
  }
  void Reset() override {
    log_.push_back("reset");
    state_->queued.clear();
  }

 private:
  std::vector<std::string>& log_;
  std::shared_ptr<ScriptedState> state_;
};

class ScriptedDriver : public WaveOutDriver {
 public:
  ScriptedDriver() { SetWaveOutDriver(this); }
  ~ScriptedDriver() override { SetWaveOutDriver(nullptr); }
  MMRESULT Open(const WAVEFORMATEX& format, const std::uint8_t*,
                std::unique_ptr<WaveOutput>& out) override {
    log.push_back("open");
    formats.push_back(format);
    if (openResult != MMSYSERR_NOERROR) return openResult;
    outputs.push_back(std::make_shared<ScriptedState>());
    out = std::make_unique<ScriptedOutput>(log, outputs.back());
    return MMSYSERR_NOERROR;
  }
  ScriptedState& Last() { return *outputs.back(); }
  // Plays every buffer the player keeps queuing, delivering its messages,
  // until nothing is queued.
  int PlayAll() {
    int played = 0;
    for (;;) {
      QCoreApplication::processEvents();
      if (outputs.empty() || !Last().PlayOne()) break;
      ++played;
    }
    QCoreApplication::processEvents();
    return played;
  }
  MMRESULT openResult = MMSYSERR_NOERROR;
  std::vector<std::string> log;
  std::vector<WAVEFORMATEX> formats;
  std::vector<std::shared_ptr<ScriptedState>> outputs;
};

}  // namespace vv::test
