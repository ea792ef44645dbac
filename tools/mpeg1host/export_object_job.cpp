// `mpeg1host export --object`: the same export as ops 2 and 7, through the export object's
// call table, with the frames handed over as host picture references.
#include <cmath>
#include <string>

#include "tools/hostkit/export_object_driver.h"
#include "tools/mpeg1host/cli.h"
#include "tools/mpeg1host/export_job.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

bool runObjectExport(hostkit::Host& host, const ExportJob& job, FrameSource& source,
                     const std::string& target, const std::string& audioFile,
                     const std::string& profile, ExportResult& result) {
  HostRequest& r = host.request();
  constexpr int32_t kAudioId = 7;
  host.audioFileName = audioFile;
  r.profileName = profile.c_str();
  r.flags = REQ_QUIET | (audioFile.empty() ? 0u : static_cast<uint32_t>(REQ_HAS_AUDIO));
  r.fileName = target.c_str();
  int rateNum = 24, rateDen = 1;
  frameRate(job, source, rateNum, rateDen);
  const int32_t frameMs = frameMsOf(rateNum, rateDen);

  if (!host.call(OP_OPTIONS)) {
    result.error = "the plug-in refused the export settings";
    if (r.settings) host.call(OP_EXPORT_END);
    return false;
  }
  // The host holds its target open; the module closes and replaces it.
#if defined(_WIN32)
  r.targetHandle = reinterpret_cast<intptr_t>(CreateFileA(target.c_str(), GENERIC_WRITE, 0,
                                                          nullptr, CREATE_ALWAYS,
                                                          FILE_ATTRIBUTE_NORMAL, nullptr));
#else
  r.targetHandle = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
#endif

  hostkit::ExportObjectDriver driver(host);
  if (!driver.create()) {
    result.error = "the plug-in could not make its export object";
    if (r.moduleState || r.settings) host.call(OP_EXPORT_END);
    return false;
  }
  bool ok = true;
  driver.beginSession();
  const int32_t announced = source.count();
  driver.beginVideo(announced, frameMs);

  cli::Progress progress("export", announced);
  hostkit::Bitmap frame;
  int n = 0;
  while (!cli::stopStatus() && source.next(frame, result.error)) {
    if (driver.writeFrame(frame) != 0) {
      result.error = "the plug-in refused frame " + std::to_string(n + 1);
      ok = false;
      break;
    }
    ++n;
    if (job.progress) progress.update(n);
  }
  if (ok && !result.error.empty()) ok = false;  // the source failed part-way
  if (ok && n == 0) {
    result.error = "no frames to export";
    ok = false;
  }
  // Finish whatever happened, so that what was encoded is closed and kept.
  if (driver.endVideo() != 0 && ok) {
    result.error = "the plug-in could not finish the video stream";
    ok = false;
  }
  // After a stop the audio is not encoded: the job ends as soon as the module has let go.
  if (!audioFile.empty() && !cli::stopStatus() && driver.writeAudio(kAudioId) != 0 && ok) {
    result.error = "the plug-in could not encode the audio";
    ok = false;
  }
  if (driver.endSession() != 0 && ok) {
    result.error = "the plug-in could not write the system stream";
    ok = false;
  }
  driver.destroy();
  progress.finish();
  result.frames = n;
  return ok;
}
