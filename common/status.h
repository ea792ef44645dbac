// Status codes of the module's deeper routines. 0 is success; every other code is also the
// number of the string resource that tells the user what went wrong (see resources/strings.def).
#pragma once

#include <cstdint>

namespace mpeg1 {

using Status = std::int16_t;

inline constexpr Status kOk = 0;
inline constexpr Status kStatusVideoFileNotCreated = 101;
// The target's name leaves no room for the names of the files made beside it.
inline constexpr Status kStatusNameTooLong = 102;
inline constexpr Status kStatusNoPattern = 1003;
inline constexpr Status kStatusBadPattern = 1004;
// A frame that the video encoder cannot take: another size than the first frame's, or a depth
// other than 4, 8 or 24 bits per pixel.
inline constexpr Status kStatusFrameSizeChanged = 1005;
inline constexpr Status kStatusUnsupportedFrameDepth = 1006;
// Frame numbers are signed 16-bit: an export announced with more than 32,767 frames is refused
// before it starts, and a frame after the 32,767th is refused (the export keeps those before).
inline constexpr Status kStatusTooManyFrames = 1007;
inline constexpr std::int32_t kMaxExportFrames = 32767;
// A picture the sequence header cannot describe: its 12-bit size fields hold 1 .. 4095 each way.
// Refused before anything is written.
inline constexpr Status kStatusPictureSizeOutOfRange = 1008;
inline constexpr std::int32_t kMaxPictureSize = 4095;
inline bool pictureSizeFits(std::int64_t width, std::int64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxPictureSize && height <= kMaxPictureSize;
}
inline constexpr Status kStatusFileError = 2000;          // open, read, write, seek or close
inline constexpr Status kStatusNoPictureToOutput = 2001;
inline constexpr Status kStatusNotOneVideoStream = 2002;
inline constexpr Status kStatusAudioOnVideoSide = 2003;
// What an import file is when it is not one the reader takes, found from its first bytes.
inline constexpr Status kStatusNotMpeg = 2101;           // neither system, video nor audio stream
inline constexpr Status kStatusEmptyFile = 2102;
inline constexpr Status kStatusIsDirectory = 2103;
inline constexpr Status kStatusMpeg2 = 2104;             // MPEG-2 program, video or audio stream
inline constexpr Status kStatusLayer3Audio = 2105;       // MP3 (Layer III, any version)
inline constexpr Status kStatusLayer1Audio = 2106;
inline constexpr Status kStatusTransportStream = 2107;
inline constexpr Status kStatusNoFreeFrameStore = 3000;
inline constexpr Status kStatusMissingReader = 4000;      // missing reader or held picture
inline constexpr Status kStatusNoMemory = 5000;
inline constexpr Status kStatusUnsupportedSampleRate = 6000;
// A WAVE file the audio encoder cannot code truthfully: more than two channels, samples other
// than 8 or 16 bits, or a compressed format.
inline constexpr Status kStatusUnsupportedWaveFormat = 6001;
inline constexpr Status kStatusNotWave = 6002;
// Audio decoding: 8001 .. 8010, one code per kind of damage in a Layer II frame.
inline constexpr Status kStatusAudioDecodeFirst = 8001;
inline constexpr Status kStatusAudioDecodeLast = 8010;
// A file with video whose audio cannot be decoded imports its pictures; the audio is left out.
inline constexpr Status kStatusAudioLeftOut = 8020;
inline constexpr Status kStatusStageOrder = 9000;         // stage order, video scan or multiplexing
// The system stream could not be created or written (a full disk, a folder that is not
// writable); the finished elementary streams stay.
inline constexpr Status kStatusSystemStreamNotWritten = 9002;
inline constexpr Status kStatusAudioFrameOverflow = -6;

// The caption of every message box.
inline constexpr int kStringCaption = 9001;
// The three output file extensions.
inline constexpr int kStringVideoExtension = 1101;
inline constexpr int kStringAudioExtension = 1102;
inline constexpr int kStringSystemExtension = 1103;

// Left in HostRequest::errorCode by the options operation.
inline constexpr std::int32_t kOptionsNoMemory = 0x6111;
inline constexpr std::int32_t kOptionsNotAccepted = 0x611E;

}  // namespace mpeg1
