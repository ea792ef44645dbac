// mpeg1host info: what an MPEG-1 file holds, as the plug-in describes it to a host (op 3 and its
// media information record), and with --details what a whole-file import of it delivers.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tools/mpeg1host/cli.h"
#include "tools/mpeg1host/commands.h"

namespace {

// Describes an MPEG-1 file as text or as one JSON object, from up to three separate passes through
// the plug-in. The first describe call decides whether there is video or audio and must succeed.
// The second fills a record with exact figures, and --details adds a whole-file import into a
// scratch WAVE file; if either fails, the parts that depend on it are left out and the status
// stays 0. All figures are gathered before printing starts, and the helper functions turn codes
// into words and make strings fit for JSON.
const char kHelp[] =
    "usage: mpeg1host info IN.mpg [--json] [--details]\n"
    "\n"
    "Describes an MPEG-1 file through the plug-in: what it is; for the video the picture size,\n"
    "pel aspect ratio, declared picture rate (exactly, and as a decimal), pictures, duration,\n"
    "declared and measured bit rate and the pictures' structure (I, P, B counts, the longest\n"
    "group); for the audio the sampling rate, channels and mode, bit rate, CRC, frames and\n"
    "duration; and the start offset between audio and video.\n"
    "\n"
    "  --json                 one JSON object on standard output\n"
    "  --details              also import the audio as a host would and report what came\n"
    "                         (this decodes the whole file)\n"
    "  --plugin PATH          the plug-in library to load\n"
    "\n"
    "examples:\n"
    "  mpeg1host info clip.mpg\n"
    "  mpeg1host info clip.mpg --json\n";

// A JSON string's contents: quotes, backslashes and control characters escaped, valid UTF-8
// kept as it is, and any other byte written as the character of its value, so that no byte of
// a name is ever dropped.
std::string jsonEscaped(const std::string& text) {
  std::string out;
  // The bytes are read as unsigned, because with a signed char the values from 0x80 up would be
  // negative and fall into the control character branch.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    // The longest escape is a backslash, a u and four hex digits, which with the ending zero takes
    // seven of the eight bytes.
    char buffer[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // JSON itself does not demand an escape for 0x7F; it is treated like the other control
    // characters.
    if (c < 0x20 || c == 0x7F) {
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
      }
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A UTF-8 sequence: its lead byte tells the length, every follower is 10xxxxxx.
    const size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    // A length of 0 marks a byte that cannot begin a sequence, such as a stray follower or 0xC0.
    // The second test refuses a sequence cut off by the end of the text, before its followers are
    // read.
    bool valid = length > 0 && i + length <= n;
    for (size_t k = 1; valid && k < length; ++k) valid = (p[i + k] & 0xC0) == 0x80;
    if (valid) {
      out.append(text, i, length);
      i += length;
    } else {
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
      ++i;
    }
  }
  return out;
}

const char* containerName(int32_t container) {
  switch (container) {
    case 1: return "system stream";
    case 2: return "video elementary stream";
    case 3: return "audio elementary stream";
    default: return "unknown";
  }
}

// The mask keeps the index within the four names for any value, so 5 reads as 1, joint stereo.
const char* modeName(int32_t mode) {
  static const char* const kNames[4] = {"stereo", "joint stereo", "dual channel", "mono"};
  return kNames[mode & 3];
}

// The pel aspect ratio (height over width of a pel) of a sequence header's code, or 0.
double pelAspect(int32_t code) {
  // Entry 0 fills the place of code 0 so that a code can index the table directly: code 8 gives
  // 0.9157. Codes outside 1 to 14 give 0, which the text output takes as a sign to leave the line
  // out.
  static const double kRatios[15] = {0,      1.0,    0.6735, 0.7031, 0.7615, 0.8055, 0.8437, 0.8935,
                                     0.9157, 0.9815, 1.0255, 1.0695, 1.0950, 1.1575, 1.2015};
  return code >= 1 && code <= 14 ? kRatios[code] : 0;
}

// Why the plug-in left a file's audio out, from the audio status it gives.
std::string leftOutReason(int32_t code) {
  // These texts complete the sentence in both output forms. A code without a text of its own is
  // shown by number, so it is not lost.
  switch (code) {
    case 8001: return "the audio has no valid MPEG-1 audio frame header (MPEG-2 audio, or damage)";
    case 8002: return "the audio is not Layer II";
    case 8003: return "the audio gives a forbidden bit rate";
    case 8004: return "the audio is in the free format";
    case 8005: return "the audio gives a reserved sampling rate";
    default: return "the audio cannot be decoded (status " + std::to_string(code) + ")";
  }
}

}  // namespace

// The plug-in is loaded once and then serves a separate Host object for each pass, so the request
// of one pass is not disturbed by the next.
int infoCommand(int argc, char** argv) {
  cli::Args args(argc, argv);
  if (args.wantsHelp(kHelp)) return 0;
  const std::string* input = args.required(0, kHelp);
  if (!input) return 2;
  cli::Common common;
  if (!cli::commonOptions(args, common)) return cli::kExitUsage;
  const bool json = args.flag("--json");
  // The single bar makes both lookups run. With a short-circuit the second option would not be
  // looked up before finish when the first is present.
  const bool details = args.flag("--details") | args.flag("--audio-details");
  hostkit::Plugin plugin;
  if (!cli::loadPlugin(plugin, args, cli::programPath)) return 1;
  if (!args.finish("info")) return 2;

  hostkit::Host host(plugin);
  host.captureMessages = true;
  host.request().fileName = input->c_str();
  if (!host.call(OP_DESCRIBE)) {
    const std::string why = host.messageText();
    return cli::fail("cannot describe " + *input + ": " +
                     (why.empty() ? std::string("the plug-in could not read it") : why));
  }
  // This refers to the first host's own request, so that host must live on and must not be reset
  // while r is in use.
  const HostRequest& r = host.request();
  const int32_t pictures = r.frameCount;
  // The picture count decides whether there is video, and a file with audio alone is reported with
  // a size of 0 by 0.
  const bool video = pictures > 0;
  const bool audio = (r.flags & REQ_HAS_AUDIO) != 0;
  const int32_t width = video ? r.width : 0, height = video ? r.height : 0;
  // The describe call leaves the colour table to the caller; it is not used here, just freed.
  std::free(r.colourTable);
  const char* kind = video && audio ? "video and audio" : video ? "video" : audio ? "audio" : "nothing";

  // The exact figures: op 3 again, asking for the media information record.
  ImportMediaInfo m{};
  m.size = sizeof m;
  {
    // A host of its own, closed at the end of the block, leaves the first request and the
    // reference to it untouched.
    hostkit::Host infoHost(plugin);
    infoHost.captureMessages = true;
    HostRequest& q = infoHost.request();
    q.fileName = input->c_str();
    q.flags = REQ_MEDIA_INFO;
    // For this request the callTable field takes the record's address in place of the callbacks.
    q.callTable = &m;
    const bool described = infoHost.call(OP_DESCRIBE) != 0;
    std::free(q.colourTable);
    q.callTable = nullptr;
    // A failed call may leave the record partly written, so it is marked as not filled and the
    // exact figures are passed over.
    if (!described) m.filled = 0;
  }
  const bool exact = m.filled == 1;
  // A missing record or a zero denominator gives 0 here, not a division by zero; 30000/1001 gives
  // about 29.970.
  const double fps = exact && m.rateDenominator > 0 ? double(m.rateNumerator) / m.rateDenominator : 0;
  // The durations are in microseconds, so 4,000,000 becomes 4 seconds. An untouched record is all
  // zeros and gives 0.
  const double videoSeconds = m.videoDurationUs / 1e6, audioSeconds = m.audioDurationUs / 1e6;
  // The all-ones bit_rate code of a sequence header declares a variable bit rate.
  const bool variable = m.declaredBitRate == 0x3FFFF * 400;

  // The audio's parameters come with its import: the whole file through the callbacks, with
  // the pictures' rows left unused, into a scratch WAVE file.
  AudioSummary summary{};
  bool haveSummary = false;
  // Zero means that no such figure came; the output tests unitMs before it prints either one.
  int32_t unitMs = 0, videoMs = 0;
  if (details) {
    // The audio has to go somewhere for the import to run, but the samples are not used, so the
    // file is removed below whether the call succeeds or not.
    const std::string wav = cli::tempFile("info.wav");
    hostkit::Host audioHost(plugin);
    audioHost.captureMessages = true;
    audioHost.audioOutputName = wav;
    HostRequest& a = audioHost.request();
    a.fileName = input->c_str();
    a.callTable = audioHost.callbacks();
    a.flags = REQ_IMPORT_AUDIO;
    audioHost.useRowSink(true);
    if (audioHost.call(OP_IMPORT)) {
      // The video stream's record: {kind 2, ..., its time record's duration (5th), ..., the
      // units' count and milliseconds per unit (9th, 10th)}.
      for (const hostkit::HostCall& c : audioHost.calls)
        if (c.name == "stream" && c.record.size() >= 10 && c.record[0] == 2) {
          // Index 4 is the fifth value and index 9 the tenth, which is why the record must have at
          // least ten. The first matching record is taken.
          videoMs = c.record[4];
          unitMs = c.record[9];
          break;
        }
      // The pointer is null when the import made no such call; haveSummary then stays false and
      // the audio lines are left out.
      if (const hostkit::HostCall* c = audioHost.lastCall("audioSummary"); c && c->record.size() >= 9) {
        summary.isPcm = c->record[0];
        summary.sampleRate = c->record[1];
        summary.channels = c->record[2];
        summary.bitsPerSample = c->record[3];
        summary.sampleFrames = c->record[4];
        haveSummary = true;
      }
    }
    std::remove(wav.c_str());
  }
  // Sample frames count once for all channels, so the channel count plays no part: 176,400 at
  // 44,100 Hz are 4 seconds.
  const double seconds =
      haveSummary && summary.sampleRate > 0 ? double(summary.sampleFrames) / summary.sampleRate : 0;

  if (json) {
    // This first piece is printed in every case, and each optional piece after it starts with its
    // own comma, so any of them can be missing without breaking the object.
    std::printf("{\"file\": \"%s\", \"kind\": \"%s\", \"video\": %s, \"audio\": %s",
                jsonEscaped(*input).c_str(), kind, video ? "true" : "false", audio ? "true" : "false");
    if (exact) std::printf(", \"container\": \"%s\"", containerName(m.container));
    if (video) std::printf(", \"width\": %d, \"height\": %d, \"pictures\": %d", width, height, pictures);
    // The size, rate and counts in this nested object come from the record, while the outer width,
    // height and pictures come from the first describe call.
    if (video && exact) {
      std::printf(", \"videoStream\": {\"width\": %d, \"height\": %d, \"aspectRatioCode\": %d, "
                  "\"pelAspectRatio\": %.4f, \"rate\": \"%d/%d\", \"rateNumerator\": %d, "
                  "\"rateDenominator\": %d, \"fps\": %.6f, \"pictures\": %d, \"duration\": %.6f, "
                  "\"declaredBitRate\": %d, \"variableBitRate\": %s, \"measuredBitRate\": %d, "
                  "\"pictureTypes\": {\"I\": %d, \"P\": %d, \"B\": %d, \"D\": %d}, "
                  "\"groups\": %d, \"longestGroup\": %d}",
                  m.width, m.height, m.aspectRatioCode, pelAspect(m.aspectRatioCode), m.rateNumerator,
                  m.rateDenominator, m.rateNumerator, m.rateDenominator, fps, m.pictureCount,
                  videoSeconds,
                  m.declaredBitRate, variable ? "true" : "false",
                  m.measuredBitRate, m.iPictures, m.pPictures, m.bPictures, m.dPictures, m.groupCount,
                  m.longestGroup);
    }
    if (audio && exact) {
      std::printf(", \"audioStream\": {\"sampleRate\": %d, \"channels\": %d, \"mode\": \"%s\", "
                  "\"bitRate\": %d, \"crc\": %s, \"standardBitRate\": %s, \"frames\": %d, "
                  "\"sampleFrames\": %d, \"duration\": %.6f}",
                  m.sampleRate, m.channels, modeName(m.mode), m.bitRate, m.crc ? "true" : "false",
                  m.rateListed ? "true" : "false", m.audioFrames, m.sampleFrames, audioSeconds);
    }
    if (exact && m.audioLeftOut != 0)
      std::printf(", \"audioLeftOut\": \"%s\"", jsonEscaped(leftOutReason(m.audioLeftOut)).c_str());
    // The offset is in ticks of the 90 kHz system clock, so 45,000 ticks are half a second. It is
    // printed only when known, since 0 is a real value meaning a common start.
    if (exact && m.startOffsetKnown) std::printf(", \"startOffset\": %.6f", m.startOffsetTicks / 90000.0);
    // These two figures need --details, as unitMs stays 0 without the import.
    if (video && unitMs > 0) std::printf(", \"msPerPicture\": %d, \"videoMs\": %d", unitMs, videoMs);
    if (haveSummary)
      std::printf(", \"sampleRate\": %d, \"channels\": %d, \"sampleFrames\": %d, \"audioSeconds\": %.3f",
                  summary.sampleRate, summary.channels, summary.sampleFrames, seconds);
    std::printf("}\n");
  } else {
    std::printf("%s: %s", input->c_str(), kind);
    if (exact) std::printf(" (%s)", containerName(m.container));
    std::printf("\n");
    if (video) {
      std::printf("  video: %d x %d, %d pictures", width, height, pictures);
      if (exact) {
        std::printf(", %d/%d (%.3f) pictures/s, %.3f s\n", m.rateNumerator, m.rateDenominator, fps,
                    videoSeconds);
        // A code without a ratio gives 0 and the line is left out; the JSON form prints the 0
        // beside the code.
        if (pelAspect(m.aspectRatioCode) > 0)
          std::printf("         pel aspect ratio %.4f (code %d)\n", pelAspect(m.aspectRatioCode),
                      m.aspectRatioCode);
        // In the variable case the declared figure would read 104,857,200 bit/s, which is a marker
        // and not a rate, so it is replaced by words.
        if (variable)
          std::printf("         variable bit rate declared, %d bit/s measured\n", m.measuredBitRate);
        else
          std::printf("         %d bit/s declared, %d bit/s measured\n", m.declaredBitRate,
                      m.measuredBitRate);
        std::printf("         %d I, %d P, %d B", m.iPictures, m.pPictures, m.bPictures);
        // D pictures are mentioned only when there are some, unlike the other three types, which
        // are listed even at 0.
        if (m.dPictures) std::printf(", %d D", m.dPictures);
        std::printf(" pictures; %d group%s, the longest of %d pictures\n", m.groupCount,
                    m.groupCount == 1 ? "" : "s", m.longestGroup);
      } else {
        std::printf("\n");
      }
      // Picture numbers are 16-bit: a longer file counts, and imports, its first 32,767.
      if (pictures == 32767)
        std::printf("  at the limit of 32,767 pictures: a longer file imports its first 32,767\n");
    }
    // Audio needs the exact record for its line; without it the heading alone says that there is
    // audio.
    if (audio && exact) {
      std::printf("  audio: %d Hz, %s, %d bit/s%s, %s, %d frames, %.3f s\n", m.sampleRate,
                  modeName(m.mode), m.bitRate,
                  m.rateListed ? "" : " (a bit rate the standard does not list for this mode)",
                  m.crc ? "with CRC" : "no CRC", m.audioFrames, audioSeconds);
    }
    if (exact && m.audioLeftOut != 0)
      std::printf("  audio left out: %s\n", leftOutReason(m.audioLeftOut).c_str());
    if (exact && m.startOffsetKnown) {
      const double offset = m.startOffsetTicks / 90000.0;
      // The test for a common start uses the whole ticks, not the rounded seconds, so an offset of
      // a few ticks still prints as before or after.
      if (m.startOffsetTicks == 0)
        std::printf("  start: audio and video start together\n");
      else
        std::printf("  start: the audio starts %.3f s %s the first picture\n", offset < 0 ? -offset : offset,
                    offset < 0 ? "before" : "after");
    }
    if (video && unitMs > 0)
      std::printf("  imported: %d ms per picture, %.3f s of video\n", unitMs, videoMs / 1000.0);
    // These figures come from the import's summary, so they can be compared with the declared ones
    // above.
    if (haveSummary)
      std::printf("  imported audio: %d Hz, %d channel%s, %d samples per channel (%.3f s)\n",
                  summary.sampleRate, summary.channels, summary.channels == 1 ? "" : "s",
                  summary.sampleFrames, seconds);
  }
  return 0;
}
