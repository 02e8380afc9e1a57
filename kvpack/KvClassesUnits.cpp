#include "kvpack/KvClassesUnits.h"

#include <sys/stat.h>

#include <QApplication>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/classes/SoundFile.h"
#include "platform/text/AnsiCodePage.h"

namespace vv {

namespace {

constexpr std::int64_t kMpegBlock = 4096;
constexpr std::int64_t kMpegOverlap = 3;
constexpr std::uint32_t kLayer3Kbps[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                           112, 128, 160, 192, 224, 256, 320, 0};
constexpr std::uint32_t kMpeg1Rates[3] = {44100, 48000, 32000};
// A buffer's size comes from the file's header: 1/64 s of a format with a
// huge block align would be tens of megabytes per buffer. Eight buffers of
// this many bytes keep any real format fed.
constexpr std::uint32_t kMaxBufferBytes = 1u << 20;

std::int32_t ClampToInt32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

std::optional<TFormatDescription> ReadWAVFormat(TStream& Source, TkvWAVHeader& Header,
                                                std::int32_t& DataStart, std::int32_t& DataEnd) {
  Source.SetPosition(0);
  std::memset(&Header, 0, sizeof Header);
  if (Source.Read(&Header, sizeof Header) != static_cast<std::int64_t>(sizeof Header))
    return std::nullopt;
  if (std::memcmp(Header.WAVEHeader, "WAVE", 4) != 0) return std::nullopt;
  if (Header.FormatEx.wFormatTag == WAVE_FORMAT_PCM) {
    Header.FormatEx.cbSize = 0;
    Source.SetPosition(20 + static_cast<std::int64_t>(Header.FormatSize));
  }
  TFormatDescription format(sizeof(WAVEFORMATEX) + Header.FormatEx.cbSize);
  std::memcpy(format.data(), &Header.FormatEx, sizeof(WAVEFORMATEX));
  if (Header.FormatEx.cbSize != 0 && Source.Read(format.data() + sizeof(WAVEFORMATEX),
                                                 Header.FormatEx.cbSize) != Header.FormatEx.cbSize)
    return std::nullopt;

  // The chunk walk: a chunk that does not move it forward ends it with no
  // format, so it always ends.
  for (;;) {
    char id[4];
    std::int32_t size = 0;
    if (Source.Read(id, 4) != 4 || Source.Read(&size, 4) != 4) return std::nullopt;
    if (std::memcmp(id, "data", 4) == 0) {
      DataStart = ClampToInt32(Source.Position());
      DataEnd = ClampToInt32(std::int64_t{DataStart} + size);
      return format;
    }
    if (size < 0) return std::nullopt;
    const std::int64_t next = Source.Position() + size;
    if (next > Source.Size()) return std::nullopt;  // runs past the end
    Source.SetPosition(next);
  }
}

std::optional<TFormatDescription> ReadMPEGFormat(TStream& Source, std::int32_t& DataStart,
                                                 std::int32_t& DataEnd) {
  Source.SetPosition(0);
  std::uint8_t header[4] = {};
  bool found = false;
  {
    std::vector<std::uint8_t> block(kMpegBlock);
    for (;;) {
      DataStart = ClampToInt32(Source.Position());
      const std::int64_t n = Source.Read(block.data(), kMpegBlock);
      if (n >= 5) {
        for (std::int64_t i = 0; i <= n - 5; ++i) {
          if (block[i] == 0xFF && (block[i + 1] & 0xF0) == 0xF0 && (block[i + 1] & 0x06) != 0) {
            std::memcpy(header, &block[i], 4);
            DataStart = ClampToInt32(DataStart + i);
            found = true;
            break;
          }
        }
      }
      if (found || n < kMpegBlock) break;
      Source.SetPosition(Source.Position() - kMpegOverlap);
    }
  }
  if (!found) return std::nullopt;

  const unsigned bitRateIndex = header[2] >> 4;
  const unsigned samplingIndex = (header[2] >> 2) & 3;
  const unsigned padding = (header[2] >> 1) & 1;
  const unsigned channelMode = header[3] >> 6;
  if (samplingIndex == 3) return std::nullopt;

  MPEGLAYER3WAVEFORMAT f{};
  f.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
  f.wfx.nChannels = channelMode == 3 ? 1 : 2;
  f.wfx.nSamplesPerSec = kMpeg1Rates[samplingIndex];
  f.wfx.nAvgBytesPerSec = kLayer3Kbps[bitRateIndex] * 1000 / 8;
  f.wfx.nBlockAlign = 1;
  f.wfx.wBitsPerSample = 0;
  f.wfx.cbSize = 12;
  f.wID = 1;
  f.fdwFlags = padding != 0 ? 1 : 2;
  f.nBlockSize = static_cast<std::uint16_t>(f.wfx.nAvgBytesPerSec * 1152 / f.wfx.nSamplesPerSec);
  f.nFramesPerBlock = 1;
  f.nCodecDelay = 1393;
  DataEnd = ClampToInt32(Source.Size());
  TFormatDescription out(sizeof f);
  std::memcpy(out.data(), &f, sizeof f);
  return out;
}

// ---- TkvWavePlayer ----

TkvWavePlayer::TkvWavePlayer() {
  FWnd = AllocateHWnd([this](TMessage& m) { WndProc(m); });
}

TkvWavePlayer::~TkvWavePlayer() {
  Stop();
  // A device that still holds our headers gives them back before they go.
  ReleaseDevice();
  DeallocateHWnd(FWnd);
}

void TkvWavePlayer::LoadFromFile(const std::u16string& FileName) {
  TSoundFileStream file(Utf16ToUtf8(FileName));
  LoadFromStream(file);
}

void TkvWavePlayer::Unload() {
  Stop();
  FSource.Clear();
  std::memset(&FWAVHeader, 0, sizeof FWAVHeader);
}

void TkvWavePlayer::LoadFromStream(TStream& Stream) {
  if (Stream.Size() == 0) return;
  FSource.LoadFrom(Stream);
  std::memset(&FWAVHeader, 0, sizeof FWAVHeader);
  FSource.ReadBuffer(&FWAVHeader, sizeof FWAVHeader);
}

void TkvWavePlayer::ReleaseBlocks() {
  for (auto& block : blocks_) block.reset();
  for (WAVEHDR& h : FBuffers) h.lpData = nullptr;
}

void TkvWavePlayer::ReleaseDevice() {
  if (FDevice == 0) return;
  waveOutReset(FDevice);  // hands every queued buffer back
  if (waveOutClose(FDevice) == MMSYSERR_NOERROR) {
    FDevice = 0;
    FPlayingBufferCount = 0;
    ReleaseBlocks();
  }
}

bool TkvWavePlayer::Play() {
  if (FState == wpPlaying) return false;
  if (FState == wpPaused) return Pause();
  try {
    // A device left open by Reset or by a Stop that could not close is
    // released first: no new playback over headers a device may still use.
    ReleaseDevice();
    if (FDevice != 0) throw std::runtime_error("the previous device still holds the buffers");

    std::optional<TFormatDescription> format =
        ReadWAVFormat(FSource, FWAVHeader, FDataStart, FDataEnd);
    if (!format) format = ReadMPEGFormat(FSource, FDataStart, FDataEnd);
    if (!format) throw std::runtime_error("no format");
    WAVEFORMATEX wfx;
    std::memcpy(&wfx, format->data(), sizeof wfx);

    FLoopsToPlay = FDesiredLoops - 1;
    FPlayingBufferCount = 0;
    played_ = 0;
    FBufferSize =
        static_cast<std::int32_t>((std::uint32_t{wfx.nBlockAlign} * wfx.nSamplesPerSec) >> 6);
    // Capped in whole frames (a block align is below 64 KiB, so at least 16
    // of them fit).
    if (wfx.nBlockAlign != 0)
      FBufferSize = std::min<std::int32_t>(
          FBufferSize,
          static_cast<std::int32_t>(kMaxBufferBytes / wfx.nBlockAlign * wfx.nBlockAlign));
    for (int i = 0; i < kBufferCount; ++i) {
      blocks_[i].reset(new std::uint8_t[static_cast<std::size_t>(std::max(FBufferSize, 1))]);
      FBuffers[i] = WAVEHDR{};
      FBuffers[i].lpData = blocks_[i].get();
      FBuffers[i].dwLoops = 1;
      FBuffers[i].dwUser = static_cast<std::uintptr_t>(i);
    }
    const MMRESULT opened =
        waveOutOpen(&FDevice, WAVE_MAPPER, reinterpret_cast<const WAVEFORMATEX*>(format->data()),
                    FWnd, reinterpret_cast<std::uintptr_t>(this), CALLBACK_WINDOW | WAVE_ALLOWSYNC);
    if (opened != MMSYSERR_NOERROR) {
      FDevice = 0;
      throw std::runtime_error("MM System Error: " + std::to_string(opened));
    }
    format.reset();
    FSource.SetPosition(FDataStart);
    for (int i = 0; i < kBufferCount; ++i) FillBuffer(i);
    FState = wpPlaying;
    for (WAVEHDR& h : FBuffers)
      if (h.dwBufferLength != 0) waveOutWrite(FDevice, &h, sizeof h);
    return true;
  } catch (const std::exception&) {
    FState = wpStopped;
    if (FDevice == 0) ReleaseBlocks();
    if (FBeepAtLeast) QApplication::beep();  // MessageBeep(MB_ICONQUESTION)
    return false;
  }
}

void TkvWavePlayer::FillBuffer(int Index) {
  WAVEHDR& h = FBuffers[static_cast<std::size_t>(Index)];
  h.dwFlags = 0;
  std::int64_t count = FBufferSize;
  const std::int64_t left = std::int64_t{FDataEnd} - FSource.Position();
  if (left < count) count = left;
  h.dwBufferLength = count > 0 ? static_cast<DWORD>(FSource.Read(h.lpData, count)) : 0;
  if (h.dwBufferLength != 0 && waveOutPrepareHeader(FDevice, &h, sizeof h) == MMSYSERR_NOERROR)
    ++FPlayingBufferCount;
}

void TkvWavePlayer::WndProc(TMessage& Message) {
  if (Message.Msg != MM_WOM_DONE) {
    Message.Result = 0;  // DefWindowProcW
    return;
  }
  const auto device = static_cast<HWAVEOUT>(Message.WParam);
  auto* header = reinterpret_cast<WAVEHDR*>(Message.LParam);
  // A late message of a device given up since: the headers may already
  // serve a new playback, so it touches nothing.
  if (device != FDevice || device == 0) return;
  waveOutUnprepareHeader(device, header, sizeof *header);
  --FPlayingBufferCount;
  played_ += header->dwBufferLength;
  if (FState == wpStopped) {
    // The last buffer a Reset handed back: the device is done with them all.
    if (FPlayingBufferCount <= 0) ReleaseDevice();
    return;
  }
  const int index = static_cast<int>(header->dwUser);
  FillBuffer(index);
  if (header->dwBufferLength != 0) {
    waveOutWrite(device, header, sizeof *header);
    return;
  }
  if (FRepeat || FLoopsToPlay > 0) {
    FSource.SetPosition(FDataStart);
    FillBuffer(index);
    FLoopsToPlay = std::max(FLoopsToPlay - 1, 0);
    if (header->dwBufferLength != 0) {
      waveOutWrite(device, header, sizeof *header);
      return;
    }
    // Nothing at the rewind (the bytes loaded meanwhile end before the data
    // start): an empty buffer cannot be written and would never come back,
    // so the playback ends here like one without repetitions.
  }
  if (FPlayingBufferCount >= 1) return;
  FState = wpStopped;
  waveOutReset(device);
  waveOutClose(device);
  FDevice = 0;
  ReleaseBlocks();
  if (OnFinishedPlayback) OnFinishedPlayback(this);  // last: it may start a new playback
}

bool TkvWavePlayer::Stop() {
  if (FState == wpStopped) return false;
  FState = wpStopped;
  if (waveOutClose(FDevice) != MMSYSERR_NOERROR) {
    // Buffers are still queued: silence them at once (they come back as
    // done) rather than wait for them on this thread.
    waveOutReset(FDevice);
    if (waveOutClose(FDevice) != MMSYSERR_NOERROR) return false;
  }
  FDevice = 0;
  FPlayingBufferCount = 0;  // what the closed device still posts is ignored
  ReleaseBlocks();
  return true;
}

bool TkvWavePlayer::Reset() {
  FState = wpStopped;
  return waveOutReset(FDevice) == MMSYSERR_NOERROR;
}

bool TkvWavePlayer::Pause() {
  switch (FState) {
    case wpStopped:
      return false;
    case wpPlaying:
      FState = wpPaused;
      return waveOutPause(FDevice) == MMSYSERR_NOERROR;
    case wpPaused:
      FState = wpPlaying;
      return waveOutRestart(FDevice) == MMSYSERR_NOERROR;
  }
  return false;
}

// ---- TkvWave ----

TkvWave::TkvWave()
    : FWavePlayer(std::make_unique<TkvWavePlayer>()), FMem(std::make_unique<TMemoryStream>()) {}

TkvWave::~TkvWave() {
  FWavePlayer.reset();  // stops a playback first
  FMem.reset();
}

void TkvWave::LoadFromFile(const std::u16string& FileName) {
  const std::string path = Utf16ToUtf8(FileName);
  // A missing file is no error here; one that is there but cannot be read
  // as a sound file is.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return;
  TSoundFileStream file(path);
  LoadFromStream(file);
}

void TkvWave::LoadFromStream(TStream& Stream) {
  if (Stream.Size() == 0) return;
  FMem->LoadFrom(Stream);
  FWavePlayer->LoadFromStream(*FMem);  // raises for fewer than 38 bytes
  TakeWaveHeader();
  FLength = CalcWaveLength();
  FWaveSize = static_cast<std::uint32_t>(Stream.Size());
}

void TkvWave::TakeWaveHeader() {
  // Only a RIFF/WAVE file replaces the header: other sound (MPEG) keeps
  // the one of the last RIFF/WAVE file.
  if (std::memcmp(FWavePlayer->WAVHeader().WAVEHeader, "WAVE", 4) == 0)
    FWAVHeader = FWavePlayer->WAVHeader();
}

std::uint32_t TkvWave::BytesPerMillisecond() const {
  return FWAVHeader.FormatEx.nAvgBytesPerSec / 1000;
}

std::uint32_t TkvWave::CalcWaveLength() const {
  // A byte rate below 1000 per second (a damaged header) gives 0.
  if (FWAVHeader.FileSize <= 0 || BytesPerMillisecond() == 0) return 0;
  return static_cast<std::uint32_t>(FMem->Size() / BytesPerMillisecond());
}

std::uint32_t TkvWave::Position() const {
  if (FWAVHeader.FileSize <= 0 || BytesPerMillisecond() == 0) return 0;
  return static_cast<std::uint32_t>(FWavePlayer->PlayedBytes() / BytesPerMillisecond());
}

void TkvWave::Clear() {
  std::memset(&FWAVHeader, 0, sizeof FWAVHeader);
  FMem->Clear();
  FLength = 0;
  FWaveSize = 0;
}

void TkvWave::Assign(const TkvWave& Source) {
  if (&Source == this) return;
  if (Source.FWaveSize != 0 && Source.FMem->Size() != 0) {
    TMemoryStream copy;
    copy.LoadFrom(*Source.FMem);
    LoadFromStream(copy);
  } else {
    // The source holds no sound (never loaded, or cleared): neither does
    // the copy, nor its player.
    FWavePlayer->Unload();
    FMem->Clear();
  }
  FWAVHeader = Source.FWAVHeader;
  FWaveSize = Source.FWaveSize;
  FLength = CalcWaveLength();
}

void TkvWave::SetStream(std::unique_ptr<TMemoryStream> Value) {
  if (!Value) Value = std::make_unique<TMemoryStream>();
  FMem = std::move(Value);
  if (FMem->Size() >= static_cast<std::int64_t>(sizeof(TkvWAVHeader))) {
    FWavePlayer->LoadFromStream(*FMem);
    TakeWaveHeader();
    FWaveSize = static_cast<std::uint32_t>(FMem->Size());
  } else {
    // Too short to be a sound: nothing is left to play.
    FWavePlayer->Unload();
    std::memset(&FWAVHeader, 0, sizeof FWAVHeader);
    FWaveSize = 0;
  }
  FMem->SetPosition(0);
  FLength = CalcWaveLength();
}

}  // namespace vv
