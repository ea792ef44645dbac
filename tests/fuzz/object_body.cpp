// The export object's call table driven by the input: a sequence of its entries, in any order,
// each with the host's argument values and records (stream descriptors and their formats, picture
// records with their sizes, kinds, bit counts and colour counts, audio summaries, the composed
// entries' values and texts) taken from the input. Pointers are always the host's own valid
// records; everything they hold is fuzzed. Then op 7, as a host ends whatever it began.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_bodies.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/linked_plugin.h"
#include "tools/hostkit/hostkit.h"

namespace mpeg1::fuzz {

namespace {

constexpr int kMaxCalls = 24;
constexpr std::size_t kMaxRowBytes = 1u << 16;

intptr_t value(FuzzInput& in) {
  static const std::int32_t kOdd[] = {0, 1, 2, 3, 6, 8, 10, -1, 0x7FFF, 0x8000, 0x10002, INT32_MIN};
  const std::uint8_t b = in.byte();
  return b < 128 ? b % 12 : b < 224 ? kOdd[b % (sizeof kOdd / sizeof kOdd[0])] : in.i32();
}

std::int32_t dimension(FuzzInput& in) {
  static const std::int32_t kOdd[] = {0, -1, -16, 4096, 4097, 32767, 32768, INT32_MIN};
  // Mostly a macroblock or two, now and then up to 40 pels; rarely a long side (the other is
  // then kept to a strip), so that most inputs code in a millisecond.
  const std::uint8_t b = in.byte();
  if (b < 192) return 1 + b % 16;
  if (b < 216) return 17 + b % 24;
  if (b < 224) return 41 + in.u16() % (4095 - 40);
  return kOdd[b % (sizeof kOdd / sizeof kOdd[0])];
}

struct Records;

// One frame as a host picture whose record fields come from the input. The rows have the size
// the record declares, as a host's would, unless that is more than a host keeps.
std::int32_t writeFrame(hostkit::Host& host, ExportCallTable* table, FuzzInput& in, const Records& rec);

struct Records {
  std::int32_t pair[2] = {};
  ExportVideoFormat format{};
  ExportStreamDescriptor descriptor{};
  AudioSummary summary{};
  std::int32_t supportValue[2] = {};
  bool reconstructed = false;  // the profile predicts from the reconstruction
  std::int32_t motionSetting = 0;  // the export's motion setting
  // Pictures an input may still have coded: a frame of half a second or more is repeated as a
  // dozen pictures or more, and two dozen such frames took a second under the sanitizers.
  int pictureBudget = 60;
  // A stream descriptor declared frames of 400 ms or more. The object takes its timing from the
  // first video descriptor; which one that was is the object's business, so any counts.
  bool longFrames = false;
  char text[256] = {};
};

std::int32_t writeFrame(hostkit::Host& host, ExportCallTable* table, FuzzInput& in, const Records& rec) {
  static const std::int32_t kBits[] = {24, 8, 4, 1, 24, 8, 16, 32, 0, 7, 0x10008};
  hostkit::Bitmap frame;
  frame.width = dimension(in);
  frame.height = dimension(in);
  // Sizes that fit are kept to a strip, so that every input runs in milliseconds.
  if (frame.width >= 1 && frame.height >= 1 && frame.width <= 4095 && frame.height <= 4095 &&
      std::int64_t{frame.width} * frame.height > 4096 * 16)
    (frame.width > frame.height ? frame.height : frame.width) = 16;
  // A frame of half a second or more is a dozen pictures or more: its long side stays short.
  if (rec.longFrames) {
    if (frame.width > 40) frame.width = 40;
    if (frame.height > 40) frame.height = 40;
  }
  keepReconstructedSmall(rec.reconstructed, frame.width, frame.height);
  keepJointSearchSmall(rec.motionSetting, frame.width, frame.height);
  frame.bitCount = in.oneOf(kBits);
  const std::int32_t kind = static_cast<std::int32_t>(value(in));
  const intptr_t ref = host.addFramePicture(frame, kind);
  hostkit::Host::FramePicture& p = *host.framePictures[ref];
  const std::uint16_t bits = static_cast<std::uint16_t>(frame.bitCount);
  if (frame.width > 0 && frame.height > 0 && bits > 0) {
    const std::size_t stride = ((static_cast<std::size_t>(frame.width) * bits + 31) / 32) * 4;
    if (stride <= kMaxRowBytes && stride * static_cast<std::size_t>(frame.height) <= kMaxRowBytes) {
      p.rows.resize(stride * static_cast<std::size_t>(frame.height));
      in.fill(p.rows.data(), p.rows.size());
    }
  }
  p.colours.count = static_cast<std::int16_t>(in.u16());
  in.fill(&p.colours.entries[0][0], 48);
  if (in.byte() >= 0xF0) p.record.colours = nullptr;
  // A reference the host never gave out now and then.
  const intptr_t handed = in.byte() == 0xEE ? ref + 1000 : ref;
  const std::int32_t result = table->writeFrame(table->object, value(in), handed, value(in), 0, 0, 0, 0, 0);
  host.framePictures.erase(ref);
  return result;
}

void call(hostkit::Host& host, ExportCallTable* t, FuzzInput& in, Records& rec) {
  void* o = t->object;
  auto desc = [&]() {
    rec.descriptor = ExportStreamDescriptor{};
    rec.descriptor.kind = value(in);
    rec.descriptor.ended = value(in);
    rec.descriptor.value = value(in);
    rec.format.frameCount = static_cast<std::int32_t>(value(in));
    // A frame lasting seconds is repeated at the declared rate until its time is up: whole
    // minutes a frame would be thousands of pictures, a run of seconds under the sanitizers, so
    // the durations stay between none and a second (the export target draws the same ones).
    // The second-long ones are kept rare for the same reason.
    static const std::int32_t kFrameMs[] = {0, 1, 17, 20, 33, 37, 40, 41, -1, INT32_MIN};
    const std::uint8_t period = in.byte();
    rec.format.frameMs = period < 240 ? in.oneOf(kFrameMs) : period < 248 ? 1000 : 500;
    if (in.byte() < 0xF0) {
      rec.descriptor.format = &rec.format;
      if (rec.format.frameMs >= 400) rec.longFrames = true;
    }
    return reinterpret_cast<intptr_t>(&rec.descriptor);
  };
  switch (in.below(24)) {
    case 0: t->beginSession(o); break;
    case 1: case 2: t->beginStream(o, desc()); break;
    case 3: case 4: case 5:
      if (rec.pictureBudget > 0) {
        rec.pictureBudget -= rec.longFrames ? 25 : 2;
        writeFrame(host, t, in, rec);
      }
      break;
    case 6: t->endStream(o); break;
    case 7: t->streamEnded(o, desc()); break;
    case 8:
      rec.summary = AudioSummary{};
      rec.summary.hostAudioId = static_cast<std::int32_t>(value(in));
      t->writeAudio(o, reinterpret_cast<intptr_t>(&rec.summary));
      break;
    case 9: t->endSession(o); break;
    case 10: t->finish(o); break;
    case 11:
      rec.supportValue[0] = static_cast<std::int32_t>(value(in));
      t->supports(o, value(in), reinterpret_cast<intptr_t>(rec.supportValue));
      break;
    case 12: t->supportsPair(o, value(in), value(in)); break;
    case 13: t->supportsKind6(o, value(in)); break;
    case 14: t->beginValueStream(o, value(in)); break;
    case 15: t->beginKind1Stream(o); break;
    case 16: t->endKind1Stream(o); break;
    case 17: t->endStreamAlso(o); break;
    case 18: {
      // The text entry copies at most 64 of the host's characters, whatever length it says.
      in.fill(reinterpret_cast<std::uint8_t*>(rec.text), 64);
      rec.pair[0] = static_cast<std::int32_t>(value(in));
      rec.pair[1] = static_cast<std::int32_t>(value(in));
      t->slot27Text(o, value(in), value(in), value(in), value(in), value(in), value(in),
                    reinterpret_cast<intptr_t>(rec.pair), reinterpret_cast<intptr_t>(rec.text), in.byte() < 0x80 ? in.below(65) : value(in),
                    value(in));
      break;
    }
    case 19:
      rec.pair[0] = static_cast<std::int32_t>(value(in));
      t->slot27(o, value(in), value(in), value(in), value(in), value(in), value(in),
                reinterpret_cast<intptr_t>(rec.pair), value(in), value(in), value(in));
      break;
    case 20: t->slot23(o, value(in), value(in), value(in), value(in), value(in), value(in), value(in)); break;
    case 21: t->slot26(o, value(in), value(in), value(in), value(in), value(in), value(in)); break;
    case 22: t->slot34(o, value(in), value(in)); break;
    default:
      t->slot24(o, value(in), value(in), value(in), value(in), value(in), value(in), value(in),
                value(in), value(in));
      t->slot33(o, value(in), value(in), value(in), value(in), value(in));
      t->slot37(o, value(in), value(in), value(in), value(in));
      t->slot41(o, value(in), value(in), value(in));
      t->slot9(o, value(in), value(in), value(in));
      break;
  }
}

}  // namespace

int fuzzObject(const std::uint8_t* data, std::size_t size) {
  silenceMessages();
  FuzzInput in(data, size);
  static const std::string target = scratchName("object") + ".mpg";
  static const std::string audio = scratchName("object-audio") + ".wav";
  static const bool toneMade = hostkit::writeToneWave(audio, 0.1, 32000, 1, 16);
  (void)toneMade;
  {
    hostkit::Host host(linked::linkedPlugin());
    HostRequest& r = host.request();
    r.flags = REQ_QUIET;
    r.fileName = target.c_str();
    bool reconstructed = false;
    r.profileName = exportProfile(in.byte(), &reconstructed);
    host.audioFileName = in.byte() < 0x80 ? audio : std::string();
    if (host.call(OP_OPTIONS) && r.settings) {
      auto* s = static_cast<ExportSettings*>(r.settings);
      const std::uint8_t m = in.byte();
      s->withAudio = m & 1;
      s->makeSystemStream = (m >> 1) & 1;
      s->keepVideoStream = (m >> 2) & 1;
      s->quality = 1 + in.below(100);
      s->motionMode = 1 + in.below(100);
      r.callTable = nullptr;
      if (host.call(OP_EXPORT_OBJECT) && r.callTable) {
        auto* table = static_cast<ExportCallTable*>(r.callTable);
        r.exportObject = table->object;
        Records rec;
        rec.reconstructed = reconstructed;
        rec.motionSetting = s->motionMode;
        for (int i = 0; i < kMaxCalls && in.left() > 0; ++i) call(host, table, in, rec);
        host.call(OP_EXPORT_END);
      }
      r.exportObject = nullptr;
      r.callTable = nullptr;
      if (r.moduleState || r.settings) host.call(OP_EXPORT_END);
    }
  }
  removeExportOutputs(target);
  return 0;
}

}  // namespace mpeg1::fuzz
