// The import operations' pieces below ops 1, 3 and 6: the records handed to the host's import
// callbacks, the delivery of one picture (request fields, row callback or host picture object),
// and the imported audio as a RIFF WAVE file.
//
// Records passed to HostCallbacks: 32-bit fields counted from the first; pointer fields widen on
// 64-bit builds and the fields behind them move with them, as in every other host record.
#pragma once

#include <cstdint>

#include "decoder/reader.h"
#include "host/bitmap_header.h"
#include "mpeg1plugin/plugin.h"
#include "platform/platform.h"

namespace mpeg1::host {

// The records handed to the host's import callbacks are in the public interface header.

// ---- One picture's delivery ------------------------------------------------------------------


struct PictureTransfer {
  HostRequest* request = nullptr;
  BitmapInfoHeader header{};
  const std::uint8_t* colours = nullptr;  // 4-byte entries (blue, green, red, 0), or none
  std::int32_t rowBytes = 0;
  std::int32_t imageBytes = 0;
  std::int32_t colourCount = 0;
  bool hostObject = false;
  bool cropped = false;
  bool scaled = false;
  // The crop rectangle, inside the picture (rows in memory order).
  std::int32_t left = 0, top = 0, right = -1, bottom = -1;
  std::uint8_t* destination = nullptr;
  void* colourTableBlock = nullptr;
  bool ownsBlock = false;
};

// Op 1's two ways and the whole-file import's pictures; each returns 1 or 0.
int importPicture(HostRequest* request, int placeOnPage);
int importWholeFile(HostRequest* request);
int importVideoFrames(decoder::MpegReader* reader, HostRequest* request);

int beginPictureTransfer(PictureTransfer* transfer, const void* header, const void* colours);
int deliverPixels(PictureTransfer* transfer, const void* rows);
// `origin` is none (centred) or {x, y}.
int placePicture(PictureTransfer* transfer, const std::int32_t* origin, std::int32_t scale);
int makeHostPicture(PictureTransfer* transfer);
// Nearest-neighbour resampling of one row of `inCount` pixels to `outCount`.
void resampleRow(PictureTransfer* transfer, std::uint8_t* out, std::int32_t outCount,
                 const std::uint8_t* in, std::int32_t inCount, std::int32_t bitCount);

// ---- Imported audio --------------------------------------------------------------------------

// Decodes the reader's audio stream into a RIFF WAVE file that the host opens (service 0x90);
// with `toHost` the host's callbacks hear of it (entries 5, 14, 6), otherwise the summary goes
// into a new block in the request's audioSource. 1 when the audio stream information was
// obtained, else 0.
int importAudio(decoder::MpegReader* reader, HostRequest* request, int toHost);

struct WaveWriter {
  void* file = nullptr;  // the host's multimedia file
  platform::RiffChunk data{};
  platform::RiffChunk riff{};
  std::int32_t hostAudioId = 0;
  bool chunksOpen = false;
  HostRequest* request = nullptr;
};

// The WAVE file in three steps, so that PCM can be written as it is decoded. waveOpen asks the
// host for the file (with the expected count of data bytes) and creates the chunks; false when
// they could not be created (the host's file is then closed again).
bool waveOpen(WaveWriter* writer, const decoder::PcmFormat* format, std::int32_t dataBytes);
std::int32_t waveWrite(WaveWriter* writer, const void* bytes, std::int32_t count);
// False when the file's sizes could not be written.
bool waveClose(WaveWriter* writer);
// Fills the summary from the format and the count of sample frames written.
void fillAudioSummary(AudioSummary* summary, const decoder::PcmFormat* format,
                      std::int32_t sampleFrames, std::int32_t hostAudioId);
// All at once: the bytes written, 0 on failure.
std::int32_t writeWave(WaveWriter* writer, AudioSummary* summary, const decoder::PcmFormat* format,
                       const void* samples, std::int32_t sampleFrames);

}  // namespace mpeg1::host
