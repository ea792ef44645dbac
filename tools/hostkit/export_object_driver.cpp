#include "tools/hostkit/export_object_driver.h"

#include <algorithm>

namespace hostkit {

bool ExportObjectDriver::create() {
  HostRequest& r = host_.request();
  r.callTable = nullptr;
  if (!host_.call(OP_EXPORT_OBJECT) || !r.callTable) return false;
  table_ = static_cast<ExportCallTable*>(r.callTable);
  r.exportObject = table_->object;
  return true;
}

int32_t ExportObjectDriver::beginSession() {
  return host_.captured([&] { return table_->beginSession(table_->object); });
}

int32_t ExportObjectDriver::beginVideo(int32_t frameCount, int32_t frameMs) {
  format_.frameCount = frameCount;
  format_.frameMs = frameMs;
  video_ = ExportStreamDescriptor{};
  video_.kind = 2;
  video_.format = &format_;
  return host_.captured(
      [&] { return table_->beginStream(table_->object, reinterpret_cast<intptr_t>(&video_)); });
}

int32_t ExportObjectDriver::writeFrame(const Bitmap& frame, int32_t kind) {
  if (kind == 0) {
    // A 1-bit frame of black and white is the host's two-colour picture.
    static const uint8_t blackWhite[6] = {0, 0, 0, 255, 255, 255};
    const bool twoColour = frame.bitCount == 1 && frame.colours.size() == 6 &&
                           std::equal(frame.colours.begin(), frame.colours.end(), blackWhite);
    kind = frame.bitCount == 24 ? 1 : frame.bitCount == 8 ? 5 : twoColour ? 6 : 10;
  }
  const intptr_t ref = host_.addFramePicture(frame, kind);
  const int32_t result =
      host_.captured([&] { return table_->writeFrame(table_->object, 0, ref, 0, 0, 0, 0, 0, 0); });
  auto it = host_.framePictures.find(ref);
  if (it != host_.framePictures.end()) {
    recordsTaken_ += it->second->recordsOut;
    recordsReleased_ += it->second->releases;
    host_.framePictures.erase(it);
  }
  return result;
}

int32_t ExportObjectDriver::endVideo() {
  return host_.captured([&] { return table_->endStream(table_->object); });
}

int32_t ExportObjectDriver::writeAudio(int32_t hostAudioId) {
  audio_ = AudioSummary{};
  audio_.hostAudioId = hostAudioId;
  return host_.captured(
      [&] { return table_->writeAudio(table_->object, reinterpret_cast<intptr_t>(&audio_)); });
}

int32_t ExportObjectDriver::endSession() {
  return host_.captured([&] { return table_->endSession(table_->object); });
}

int32_t ExportObjectDriver::destroy() {
  const int32_t result = host_.call(OP_EXPORT_END);
  // The object and its table are gone.
  host_.request().exportObject = nullptr;
  host_.request().callTable = nullptr;
  table_ = nullptr;
  return result;
}

}  // namespace hostkit
