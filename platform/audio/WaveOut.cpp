#include "platform/audio/WaveOut.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/winapi/Handles.h"

namespace vv {

namespace {

struct Device {
  HWAVEOUT handle = 0;
  HWND callback = 0;
  // The output hands buffers back on a thread of its own, so the queue and
  // the flags of queued headers are changed under this lock. It is never
  // held while the output is called: the output calls back holding locks
  // of its own.
  std::mutex lock;
  // Written and not yet handed back, in order. Room is made once, so
  // queueing while playing never allocates.
  std::vector<WAVEHDR*> queue;
  // Last, so it goes first: its thread may hand back until it has stopped.
  std::unique_ptr<WaveOutput> output;
};

struct Devices {
  std::map<HWAVEOUT, std::unique_ptr<Device>> open;
  HWAVEOUT next = 0x1000;
  WaveOutDriver* driver = nullptr;
};

Devices& Table() {
  static Devices devices;
  return devices;
}

Device* Find(HWAVEOUT handle) {
  auto it = Table().open.find(handle);
  return it == Table().open.end() ? nullptr : it->second.get();
}

// Hands a buffer back: done, out of the queue, and reported to the window.
void HandBack(Device& d, WAVEHDR* header) {
  header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
  PostMessageW(d.callback, MM_WOM_DONE, d.handle, reinterpret_cast<LPARAM>(header));
}

}  // namespace

void SetWaveOutDriver(WaveOutDriver* driver) { Table().driver = driver; }

MMRESULT waveOutOpen(HWAVEOUT* phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx,
                     std::uintptr_t dwCallback, std::uintptr_t, DWORD fdwOpen) {
  if (phwo == nullptr || pwfx == nullptr) return MMSYSERR_INVALPARAM;
  if (uDeviceID != WAVE_MAPPER && uDeviceID != 0) return MMSYSERR_BADDEVICEID;
  if ((fdwOpen & CALLBACK_WINDOW) == 0 || !IsWindow(static_cast<HWND>(dwCallback)))
    return MMSYSERR_INVALPARAM;
  WaveOutDriver& driver = Table().driver != nullptr ? *Table().driver : ServerDriver();
  std::unique_ptr<WaveOutput> output;
  const auto* extra = reinterpret_cast<const std::uint8_t*>(pwfx) + sizeof(WAVEFORMATEX);
  const MMRESULT result = driver.Open(*pwfx, extra, output);
  if (result != MMSYSERR_NOERROR) return result;

  auto device = std::make_unique<Device>();
  device->handle = Table().next++;
  device->callback = static_cast<HWND>(dwCallback);
  device->output = std::move(output);
  device->queue.reserve(64);
  Device* d = device.get();
  d->output->Finished = [d](WAVEHDR* header) {
    std::lock_guard guard(d->lock);
    if (d->queue.empty() || d->queue.front() != header) return;
    d->queue.erase(d->queue.begin());
    HandBack(*d, header);
  };
  *phwo = d->handle;
  Table().open.emplace(d->handle, std::move(device));
  PostMessageW(d->callback, MM_WOM_OPEN, *phwo, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
  Device* d = Find(hwo);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  if (pwh == nullptr || cbwh < sizeof(WAVEHDR) || pwh->lpData == nullptr)
    return MMSYSERR_INVALPARAM;
  std::lock_guard guard(d->lock);
  pwh->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
  Device* d = Find(hwo);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  if (pwh == nullptr || cbwh < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  std::lock_guard guard(d->lock);
  if ((pwh->dwFlags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
  pwh->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
  Device* d = Find(hwo);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  if (pwh == nullptr || cbwh < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  {
    std::lock_guard guard(d->lock);
    if ((pwh->dwFlags & WHDR_PREPARED) == 0) return WAVERR_UNPREPARED;
    if ((pwh->dwFlags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
    pwh->dwFlags = (pwh->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    d->queue.push_back(pwh);
  }
  d->output->Queue(pwh);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutPause(HWAVEOUT hwo) {
  Device* d = Find(hwo);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  return d->output->Pause() ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

MMRESULT waveOutRestart(HWAVEOUT hwo) {
  Device* d = Find(hwo);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  return d->output->Restart() ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

MMRESULT waveOutReset(HWAVEOUT hwo) {
  Device* d = Find(hwo);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  d->output->Reset();
  // Every queued buffer comes back as done, at once (the output has
  // forgotten them, so none of them comes back twice).
  std::lock_guard guard(d->lock);
  for (WAVEHDR* header : d->queue) HandBack(*d, header);
  d->queue.clear();
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT hwo) {
  Device* d = Find(hwo);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard guard(d->lock);
    if (!d->queue.empty()) return WAVERR_STILLPLAYING;
  }
  // Out of the table before it goes: closing the sound stream may run the
  // event loop, and a message handled meanwhile must not find it.
  auto it = Table().open.find(hwo);
  std::unique_ptr<Device> closing = std::move(it->second);
  Table().open.erase(it);
  PostMessageW(closing->callback, MM_WOM_CLOSE, hwo, 0);
  closing.reset();
  return MMSYSERR_NOERROR;
}

}  // namespace vv
