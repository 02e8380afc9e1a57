#pragma once
// The pack's sound classes: the RIFF/WAVE header record and the two format
// readers, the wave player that streams a sound held in memory through the
// wave-out device in 8 rotating buffers, and the sound holder that the
// dialog components own.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/WaveOut.h"
#include "platform/winapi/Handles.h"
#include "platform/classes/Streams.h"

namespace vv {

#pragma pack(push, 1)
// The first 38 bytes of a RIFF/WAVE file.
struct TkvWAVHeader {
  char RIFFHeader[4];
  std::int32_t FileSize;
  char WAVEHeader[4];
  char FormatHeader[4];
  std::int32_t FormatSize;
  WAVEFORMATEX FormatEx;
};
#pragma pack(pop)
static_assert(sizeof(TkvWAVHeader) == 38);

// A format description: a WAVEFORMATEX and its cbSize extra bytes.
using TFormatDescription = std::vector<std::uint8_t>;

// The format and data range of a RIFF/WAVE file; none for anything else.
// Header is re-read from the file in every case.
std::optional<TFormatDescription> ReadWAVFormat(TStream& Source, TkvWAVHeader& Header,
                                                std::int32_t& DataStart, std::int32_t& DataEnd);
// The first MPEG audio frame header, described as MPEG-1 Layer III; the
// data runs from it to the end of the source.
std::optional<TFormatDescription> ReadMPEGFormat(TStream& Source, std::int32_t& DataStart,
                                                 std::int32_t& DataEnd);

enum TkvWavePlayingState : std::uint8_t { wpStopped, wpPlaying, wpPaused };

class TkvWavePlayer {
 public:
  static constexpr int kBufferCount = 8;
  using TNotify = std::function<void(TkvWavePlayer* Sender)>;

  TkvWavePlayer();
  virtual ~TkvWavePlayer();
  TkvWavePlayer(const TkvWavePlayer&) = delete;
  TkvWavePlayer& operator=(const TkvWavePlayer&) = delete;

  void LoadFromFile(const std::u16string& FileName);
  void LoadFromStream(TStream& Stream);
  // Stops a playback and drops the sound: Play then has nothing to play.
  void Unload();

  virtual bool Play();
  virtual bool Stop();
  virtual bool Reset();
  virtual bool Pause();

  TkvWavePlayingState State() const { return FState; }
  const TkvWAVHeader& WAVHeader() const { return FWAVHeader; }
  bool Loop() const { return FRepeat; }
  void SetLoop(bool Value) { FRepeat = Value; }
  std::int32_t Loops() const { return FDesiredLoops; }
  void SetLoops(std::int32_t Value) { FDesiredLoops = Value; }
  bool BeepAtLeast() const { return FBeepAtLeast; }
  void SetBeepAtLeast(bool Value) { FBeepAtLeast = Value; }
  TNotify OnFinishedPlayback;
  std::int32_t PlayingBufferCount() const { return FPlayingBufferCount; }

  // What tests and the holder look at.
  std::int32_t BufferSize() const { return FBufferSize; }
  std::int32_t DataStart() const { return FDataStart; }
  std::int32_t DataEnd() const { return FDataEnd; }
  HWAVEOUT Device() const { return FDevice; }
  HWND Wnd() const { return FWnd; }
  const WAVEHDR& Buffer(int index) const { return FBuffers[static_cast<std::size_t>(index)]; }
  // Sound bytes the device has handed back in this playback.
  std::uint64_t PlayedBytes() const { return played_; }

 private:
  void WndProc(TMessage& Message);
  void FillBuffer(int Index);
  void ReleaseBlocks();
  // Resets and closes a device that may still hold our headers.
  void ReleaseDevice();

  HWAVEOUT FDevice = 0;
  std::array<WAVEHDR, kBufferCount> FBuffers{};
  bool FRepeat = false;
  std::int32_t FBufferSize = 0;
  std::int32_t FDataStart = 0;
  std::int32_t FDataEnd = 0;
  std::int32_t FLoopsToPlay = 0;
  std::int32_t FDesiredLoops = 0;
  std::int32_t FPlayingBufferCount = 0;
  TkvWavePlayingState FState = wpStopped;
  TMemoryStream FSource;
  bool FBeepAtLeast = false;
  HWND FWnd = 0;
  TkvWAVHeader FWAVHeader{};
  std::array<std::unique_ptr<std::uint8_t[]>, kBufferCount> blocks_;
  std::uint64_t played_ = 0;
};

class TkvWave {
 public:
  TkvWave();
  virtual ~TkvWave();
  TkvWave(const TkvWave&) = delete;
  TkvWave& operator=(const TkvWave&) = delete;

  void LoadFromFile(const std::u16string& FileName);
  void LoadFromStream(TStream& Stream);
  bool Play() { return FWavePlayer->Play(); }
  bool Stop() { return FWavePlayer->Stop(); }
  bool Reset() { return FWavePlayer->Reset(); }
  bool Pause() { return FWavePlayer->Pause(); }
  void Clear();
  // From another holder: its sound, header and sizes.
  void Assign(const TkvWave& Source);

  TMemoryStream& Stream() { return *FMem; }
  // Takes the stream over (the previous one is released) and plays it from
  // now on.
  void SetStream(std::unique_ptr<TMemoryStream> Value);
  std::uint32_t WaveLength() const { return FLength; }
  std::uint32_t FileSize() const { return FWaveSize; }
  bool Loop() const { return FWavePlayer->Loop(); }
  void SetLoop(bool Value) { FWavePlayer->SetLoop(Value); }
  // Milliseconds of sound played so far in the current playback.
  std::uint32_t Position() const;
  const TkvWAVHeader& WAVHeader() const { return FWAVHeader; }
  TkvWavePlayer& Player() { return *FWavePlayer; }

 private:
  std::uint32_t CalcWaveLength() const;
  std::uint32_t BytesPerMillisecond() const;
  void TakeWaveHeader();

  std::unique_ptr<TkvWavePlayer> FWavePlayer;
  std::unique_ptr<TMemoryStream> FMem;
  TkvWAVHeader FWAVHeader{};
  std::uint32_t FWaveSize = 0;
  std::uint32_t FLength = 0;
};

}  // namespace vv
