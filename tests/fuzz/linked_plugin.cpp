#include "tests/fuzz/linked_plugin.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tools/hostkit/export_object_driver.h"

extern "C" int32_t MPEG1_STDCALL PluginEntry(int32_t op, HostRequest* request);

namespace mpeg1::linked {

const hostkit::Plugin& linkedPlugin() {
  // Referenced here so that the linker keeps the entry, which hostkit then finds by name.
  static volatile auto keep = &PluginEntry;
  (void)keep;
  static hostkit::Plugin* plugin = [] {
    auto* p = new hostkit::Plugin;
    // The empty name is the program itself.
    if (!p->load("")) {
      std::fprintf(stderr, "no PluginEntry in this program: %s\n", p->error().c_str());
      std::abort();
    }
    return p;
  }();
  return *plugin;
}

namespace {
std::string stem(const std::string& target) {
  const std::size_t slash = target.find_last_of("/\\");
  const std::size_t dot = target.find_last_of('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? target.substr(0, dot)
                                                                                  : target;
}
}  // namespace

std::string videoNameOf(const std::string& target) { return stem(target) + ".m1v"; }
std::string audioNameOf(const std::string& target) { return stem(target) + "-0.mp2"; }
std::string systemNameOf(const std::string& target) { return stem(target) + ".mpg"; }

namespace {
constexpr std::int32_t kAudioId = 7;

// Op 9 and the job's settings, on a host set up for the job. False when op 9 refused.
bool prepareExport(hostkit::Host& host, const ExportCase& job, ExportOutcome& out) {
  HostRequest& r = host.request();
  host.audioFileName = job.audio;
  r.flags = REQ_QUIET | (job.audio.empty() ? 0u : static_cast<std::uint32_t>(REQ_HAS_AUDIO));
  r.fileName = job.target.c_str();
  r.frameCount = job.announced >= 0 ? job.announced : job.frames;
  r.frameMs = job.frameMs;
  r.xResolution = r.yResolution = 2835000;
  if (job.prepare) job.prepare(host);

  out.optionsAccepted = host.call(OP_OPTIONS) != 0;
  out.errorCode = r.errorCode;
  if (!out.optionsAccepted || !r.settings) return false;
  auto* s = static_cast<ExportSettings*>(r.settings);
  s->withAudio = job.audio.empty() ? 0 : 1;
  s->makeSystemStream = job.makeSystemStream;
  s->keepVideoStream = job.keepVideoStream;
  s->quality = job.quality;
  s->motionMode = job.motionMode;
  return true;
}
}  // namespace

ExportOutcome runExport(const ExportCase& job) {
  ExportOutcome out;
  hostkit::Host host(linkedPlugin());
  HostRequest& r = host.request();
  AudioSummary summary{};
  summary.hostAudioId = kAudioId;
  r.audioSource = &summary;
  if (prepareExport(host, job, out)) {
    for (std::int32_t i = 0; i < job.frames; ++i) {
      std::int32_t w = job.width, h = job.height;
      if (job.frameSize) job.frameSize(i, w, h);
      const hostkit::Bitmap frame = hostkit::patternFrame(w, h, i);
      if (!host.exportFrame(i + 1, frame.width, frame.height, frame.bitCount, frame.rows.data())) {
        out.refused = true;
        break;
      }
      ++out.framesAccepted;
    }
  }
  // End the export whatever happened, as a host does, so that what was made is finished.
  if (r.moduleState || out.framesAccepted > 0) {
    out.endResult = host.call(OP_EXPORT_END);
    out.ended = true;
  }
  if (r.settings) host.call(OP_EXPORT_END);  // frees the settings block when no session began
  return out;
}

ExportOutcome runObjectExport(const ExportCase& job) {
  ExportOutcome out;
  hostkit::Host host(linkedPlugin());
  HostRequest& r = host.request();
  if (!prepareExport(host, job, out)) {
    if (r.settings) host.call(OP_EXPORT_END);
    return out;
  }
  hostkit::ExportObjectDriver driver(host);
  if (!driver.create()) {
    out.refused = true;
    if (r.moduleState || r.settings) host.call(OP_EXPORT_END);
    return out;
  }
  bool failed = driver.beginSession() != 0;
  failed = driver.beginVideo(r.frameCount, job.frameMs) != 0 || failed;
  for (std::int32_t i = 0; i < job.frames && !failed; ++i) {
    std::int32_t w = job.width, h = job.height;
    if (job.frameSize) job.frameSize(i, w, h);
    if (driver.writeFrame(hostkit::patternFrame(w, h, i)) != 0) break;
    ++out.framesAccepted;
  }
  out.refused = out.framesAccepted < job.frames;
  // Finish the session whatever happened, then destroy the object.
  std::int32_t failures = driver.endVideo() != 0;
  if (!job.audio.empty()) failures += driver.writeAudio(kAudioId) != 0;
  failures += driver.endSession() != 0;
  out.ended = true;
  out.endResult = failures == 0 && !out.refused ? 1 : 0;
  driver.destroy();
  if (r.settings) host.call(OP_EXPORT_END);
  return out;
}

}  // namespace mpeg1::linked
