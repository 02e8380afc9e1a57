#pragma once
// The wave-out device: the winmm operations the wave player uses, with their
// result codes, buffer headers and notifications. Finished buffers are
// reported as MM_WOM_DONE posted to the notification window, with the device
// and the header as parameters; the window's thread delivers them.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/winapi/WinTypes.h"

namespace vv {

using HWAVEOUT = std::uintptr_t;
using MMRESULT = UINT;
using DWORD = std::uint32_t;

inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT WAVERR_BADFORMAT = 32;
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;

inline constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;
inline constexpr DWORD CALLBACK_WINDOW = 0x00010000;
inline constexpr DWORD WAVE_ALLOWSYNC = 0x0002;
inline constexpr UINT MM_WOM_OPEN = 0x3BB;
inline constexpr UINT MM_WOM_CLOSE = 0x3BC;

inline constexpr DWORD WHDR_DONE = 0x01;
inline constexpr DWORD WHDR_PREPARED = 0x02;
inline constexpr DWORD WHDR_INQUEUE = 0x10;

inline constexpr std::uint16_t WAVE_FORMAT_PCM = 1;
inline constexpr std::uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;
inline constexpr std::uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x55;

#pragma pack(push, 1)
struct WAVEFORMATEX {
  std::uint16_t wFormatTag;
  std::uint16_t nChannels;
  std::uint32_t nSamplesPerSec;
  std::uint32_t nAvgBytesPerSec;
  std::uint16_t nBlockAlign;
  std::uint16_t wBitsPerSample;
  std::uint16_t cbSize;
};
struct MPEGLAYER3WAVEFORMAT {
  WAVEFORMATEX wfx;
  std::uint16_t wID;
  std::uint32_t fdwFlags;
  std::uint16_t nBlockSize;
  std::uint16_t nFramesPerBlock;
  std::uint16_t nCodecDelay;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18 && sizeof(MPEGLAYER3WAVEFORMAT) == 30);

struct WAVEHDR {
  std::uint8_t* lpData = nullptr;
  DWORD dwBufferLength = 0;
  DWORD dwBytesRecorded = 0;
  std::uintptr_t dwUser = 0;
  DWORD dwFlags = 0;
  DWORD dwLoops = 0;
  WAVEHDR* lpNext = nullptr;
  std::uintptr_t reserved = 0;
};

MMRESULT waveOutOpen(HWAVEOUT* phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx,
                     std::uintptr_t dwCallback, std::uintptr_t dwInstance, DWORD fdwOpen);
MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveOutPause(HWAVEOUT hwo);
MMRESULT waveOutRestart(HWAVEOUT hwo);
MMRESULT waveOutReset(HWAVEOUT hwo);
MMRESULT waveOutClose(HWAVEOUT hwo);

// What plays the queued buffers. The layer above keeps the flags, the queue
// and the notifications; an output only turns bytes into sound and says,
// through Finished, which queued buffer has been played. Queue copies what
// it needs of the buffer before it returns.
class WaveOutput {
 public:
  virtual ~WaveOutput() = default;
  // The buffer was queued behind the others.
  virtual void Queue(WAVEHDR* header) = 0;
  virtual bool Pause() = 0;
  virtual bool Restart() = 0;
  // Stops at once; the queued buffers are then handed back by the layer.
  virtual void Reset() = 0;

  // Called by the output, in queue order, when a buffer has been played:
  // on the output's own thread, or within Queue or Restart. Never after
  // Reset has returned for a buffer queued before it.
  std::function<void(WAVEHDR* header)> Finished;
};

// Makes outputs for a format; MMSYSERR_* or WAVERR_BADFORMAT on failure.
class WaveOutDriver {
 public:
  virtual ~WaveOutDriver() = default;
  virtual MMRESULT Open(const WAVEFORMATEX& format, const std::uint8_t* extra,
                        std::unique_ptr<WaveOutput>& output) = 0;
};

// The driver waveOutOpen uses: the sound server's unless a test put its own
// in place (null restores the server's).
void SetWaveOutDriver(WaveOutDriver* driver);
WaveOutDriver& ServerDriver();

}  // namespace vv
