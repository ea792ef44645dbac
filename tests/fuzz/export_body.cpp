// An export from the host's side with every choice a host makes taken from the input: the
// picture size (mostly small, sometimes out of range), the bit depth and the colour table, the
// rows, the frame count announced and handed over, a frame of another size, the frame period and
// the five settings, through ops 9, 2 and 7 or through the export object and its picture records.
// The module must take or refuse each frame without a fault; what it refuses must not be coded.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_bodies.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/linked_plugin.h"
#include "tools/hostkit/export_object_driver.h"
#include "tools/hostkit/hostkit.h"

namespace mpeg1::fuzz {

namespace {

// Rows the host hands over are at most this many bytes; a frame declared larger gets none (a
// broken host's frame: the module must refuse its size before it reads a row).
constexpr std::size_t kMaxRowBytes = 1u << 18;

std::int32_t drawDimension(FuzzInput& in) {
  // The edges beyond the range: the sizes within it that cost most are the size tests'.
  static const std::int32_t kOdd[] = {0, -1, -48, 4096, 4097, 32767, 32768, 65536 + 16, INT32_MIN};
  // Mostly a macroblock or two each way, now and then up to three; rarely a long side (the
  // other is then kept to a strip by keepSmall), so that most inputs code in a millisecond.
  const std::uint8_t b = in.byte();
  if (b < 192) return 1 + b % 16;
  if (b < 216) return 17 + b % 32;
  if (b < 224) return 49 + in.u16() % (4095 - 48);
  return kOdd[b % (sizeof kOdd / sizeof kOdd[0])];
}

std::int32_t drawSetting(FuzzInput& in) {
  static const std::int32_t kOdd[] = {0, -1, 101, 1000, 32767, 65537, INT32_MIN, INT32_MAX};
  const std::uint8_t b = in.byte();
  if (b < 240) return 1 + b % 100;
  return kOdd[b % (sizeof kOdd / sizeof kOdd[0])];
}

std::size_t strideOf(std::int32_t width, std::int32_t bits) {
  return ((static_cast<std::size_t>(static_cast<std::uint32_t>(width)) * static_cast<std::uint32_t>(bits) + 31) / 32) * 4;
}

// The rows of a width x height frame of `bits` as a host packs them, or none when they would
// be larger than a host would have.
std::vector<std::uint8_t> drawRows(FuzzInput& in, std::int32_t width, std::int32_t height,
                                   std::int32_t bits) {
  if (width <= 0 || height <= 0 || bits <= 0) return {};
  const std::size_t bytes = strideOf(width, bits) * static_cast<std::size_t>(height);
  if (bytes == 0 || bytes > kMaxRowBytes || bytes / static_cast<std::size_t>(height) > kMaxRowBytes)
    return {};
  std::vector<std::uint8_t> rows(bytes);
  in.fill(rows.data(), rows.size());
  return rows;
}

bool inRange(std::int32_t v) { return v >= 1 && v <= 4095; }

// Sizes that fit are kept to a strip of 4096 x 16 pels at most, so that every input runs in
// milliseconds; the size tests take the large pictures. A frame that lasts half a second or
// more is coded as a dozen pictures or more: its long side stays short too.
void keepSmall(std::int32_t& w, std::int32_t& h, std::int32_t frameMs) {
  if (!inRange(w) || !inRange(h)) return;
  if (std::int64_t{w} * h > 4096 * 16) (w > h ? h : w) = 16;
  if (frameMs >= 500) w = w > 48 ? 48 : w, h = h > 48 ? 48 : h;
}

struct Job {
  std::int32_t width, height, bits, colourCount, frames, announced, frameMs;
  ExportSettings settings;
  bool object;
  std::int32_t kind;          // the export object's picture kind
  std::int32_t otherSizeAt;   // the frame handed over at another size, or -1
  const char* profile;        // the host's profile (the encoder's threads, rate, prediction)
  bool reconstructed;         // it predicts from the reconstruction
};

// Frames are coded when a video or system stream is made (the flags are tested as bytes);
// otherwise the export takes them without looking at them.
bool codesVideo(const Job& j) {
  return (j.settings.keepVideoStream & 0xFF) || (j.settings.makeSystemStream & 0xFF);
}

Job drawJob(FuzzInput& in) {
  static const std::int32_t kBits[] = {24, 8, 4, 24, 8, 4, 1, 16, 32, 0, 2, 0x10018};
  static const std::int32_t kKinds[] = {0, 0, 0, 1, 5, 6, 10, 3};
  Job j{};
  const std::uint8_t mode = in.byte();
  j.object = mode & 1;
  j.width = drawDimension(in);
  j.height = drawDimension(in);
  j.bits = in.oneOf(kBits);
  const std::uint8_t c = in.byte();
  j.colourCount = c < 200 ? c + 1 : c < 250 ? 256 + (c - 200) : -(c - 249);
  j.frames = 1 + in.below(3);
  const std::uint8_t a = in.byte();
  j.announced = a < 128 ? j.frames : a < 192 ? a % 5 : a < 250 ? -(a % 3) : 40000;
  // A frame of a second is repeated as a second's pictures: kept rare.
  const std::uint8_t period = in.byte();
  j.frameMs = period < 240 ? std::int32_t{in.oneOf({0, 40, 33, 41, 20, 17, -5})} : period < 248 ? 1000 : 500;
  keepSmall(j.width, j.height, j.frameMs);
  j.settings.withAudio = 0;
  j.settings.makeSystemStream = (mode >> 1) & 1;
  j.settings.keepVideoStream = ((mode >> 2) & 1) || !j.settings.makeSystemStream ? 1 : 0;
  if (mode & 0x80) j.settings.keepVideoStream = in.i32(), j.settings.makeSystemStream = in.i32();
  j.settings.quality = drawSetting(in);
  j.settings.motionMode = drawSetting(in);
  j.kind = in.oneOf(kKinds);
  j.otherSizeAt = (mode & 0x40) ? static_cast<std::int32_t>(in.below(3)) : -1;
  j.profile = exportProfile(in.byte(), &j.reconstructed);
  keepReconstructedSmall(j.reconstructed, j.width, j.height);
  keepJointSearchSmall(j.settings.motionMode, j.width, j.height);
  return j;
}

// A frame's colours as the host keeps them: 3 bytes an entry.
std::vector<std::uint8_t> drawColours(FuzzInput& in, std::int32_t count) {
  if (count <= 0) return {};
  std::vector<std::uint8_t> colours(static_cast<std::size_t>(count) * 3);
  in.fill(colours.data(), colours.size());
  return colours;
}

void runRequestExport(FuzzInput& in, const Job& j, const std::string& target) {
  hostkit::Host host(linked::linkedPlugin());
  HostRequest& r = host.request();
  r.flags = REQ_QUIET;
  r.fileName = target.c_str();
  r.profileName = j.profile;
  r.frameCount = j.announced;
  r.frameMs = j.frameMs;
  r.xResolution = r.yResolution = 2835000;
  if (!host.call(OP_OPTIONS) || !r.settings) return;
  *static_cast<ExportSettings*>(r.settings) = j.settings;
  const std::vector<std::uint8_t> colours = drawColours(in, j.colourCount);
  std::int32_t accepted = 0;
  for (std::int32_t i = 0; i < j.frames; ++i) {
    std::int32_t w = j.width, h = j.height;
    if (i == j.otherSizeAt) {
      w = drawDimension(in), h = drawDimension(in), keepSmall(w, h, j.frameMs);
      keepReconstructedSmall(j.reconstructed, w, h);
      keepJointSearchSmall(j.settings.motionMode, w, h);
    }
    const std::vector<std::uint8_t> rows = drawRows(in, w, h, j.bits & 0xFFFF);
    r.frameNumber = i + 1;
    r.width = w;
    r.height = h;
    r.bitCount = j.bits;
    r.frameBits = rows.empty() ? nullptr : const_cast<std::uint8_t*>(rows.data());
    r.colourCount = j.colourCount;
    r.colourTable = colours.empty() ? nullptr : const_cast<std::uint8_t*>(colours.data());
    if (!host.call(OP_EXPORT_FRAME)) break;
    // A picture size the sequence header cannot carry is never coded.
    if (codesVideo(j) && (!inRange(w) || !inRange(h))) std::abort();
    ++accepted;
  }
  if (r.moduleState || accepted > 0) host.call(OP_EXPORT_END);
  if (r.settings) host.call(OP_EXPORT_END);
}

void runObjectExport(FuzzInput& in, const Job& j, const std::string& target) {
  hostkit::Host host(linked::linkedPlugin());
  HostRequest& r = host.request();
  r.flags = REQ_QUIET;
  r.fileName = target.c_str();
  r.profileName = j.profile;
  if (!host.call(OP_OPTIONS) || !r.settings) return;
  *static_cast<ExportSettings*>(r.settings) = j.settings;
  hostkit::ExportObjectDriver driver(host);
  if (!driver.create()) {
    if (r.moduleState || r.settings) host.call(OP_EXPORT_END);
    return;
  }
  driver.beginSession();
  driver.beginVideo(j.announced, j.frameMs);
  const std::int16_t colourCount = static_cast<std::int16_t>(j.colourCount);
  for (std::int32_t i = 0; i < j.frames; ++i) {
    hostkit::Bitmap frame;
    frame.width = j.width;
    frame.height = j.height;
    if (i == j.otherSizeAt) {
      frame.width = drawDimension(in), frame.height = drawDimension(in);
      keepSmall(frame.width, frame.height, j.frameMs);
      keepReconstructedSmall(j.reconstructed, frame.width, frame.height);
      keepJointSearchSmall(j.settings.motionMode, frame.width, frame.height);
    }
    frame.bitCount = j.bits;
    frame.rows = drawRows(in, frame.width, frame.height, j.bits & 0xFFFF);
    const intptr_t ref = host.addFramePicture(frame, j.kind ? j.kind : j.bits == 24 ? 1 : 5);
    hostkit::Host::FramePicture& picture = *host.framePictures[ref];
    // The colour record's count is the host's signed 16-bit field: any value, whatever the
    // table holds (it always has room for 256 entries).
    picture.colours.count = colourCount;
    in.fill(&picture.colours.entries[0][0], sizeof picture.colours.entries);
    if (in.byte() == 0xFF) picture.record.colours = nullptr;
    const std::int32_t result = driver.table()->writeFrame(driver.object(), 0, ref, 0, 0, 0, 0, 0, 0);
    host.framePictures.erase(ref);
    if (result != 0) break;
    if (codesVideo(j) && (!inRange(frame.width) || !inRange(frame.height))) std::abort();
  }
  driver.endVideo();
  driver.endSession();
  driver.destroy();
  if (r.settings) host.call(OP_EXPORT_END);
}

}  // namespace

int fuzzExport(const std::uint8_t* data, std::size_t size) {
  silenceMessages();
  FuzzInput in(data, size);
  const Job job = drawJob(in);
  static const std::string target = scratchName("export") + ".mpg";
  if (job.object)
    runObjectExport(in, job, target);
  else
    runRequestExport(in, job, target);
  removeExportOutputs(target);
  return 0;
}

}  // namespace mpeg1::fuzz
