// The export's audio stage on the input as the host's WAVE file: the stage names its piece,
// reads the file through the PCM reader, codes every frame and leaves the stream's parameters
// for the multiplexer, as op 7 runs it. The motion setting, which picks the coding level, comes
// from the input's last byte.
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/export_session.h"
#include "host/stages.h"
#include "tests/fuzz/fuzz_bodies.h"
#include "tests/fuzz/fuzz_input.h"

namespace mpeg1::fuzz {

int fuzzAudio(const std::uint8_t* data, std::size_t size) {
  silenceMessages();
  InputFile wave("audio-in", data, size);
  if (!wave.ok()) return 0;
  static const std::string target = scratchName("audio") + ".mpg";
  auto* session = static_cast<ExportSession*>(std::calloc(1, sizeof(ExportSession)));
  if (!session) return 0;
  std::strcpy(session->audioStreamName, (target.substr(0, target.size() - 4) + ".mp2").c_str());
  session->makeSystemStream = 1;
  session->withAudio = 1;
  session->motionMode = static_cast<std::int16_t>(size ? 1 + data[size - 1] % 100 : 100);
  if (host::runAudioStage(session, wave.path())) {
    const audioenc::AudioStreamInfo& info = session->audioInfo;
    // What the multiplexer is left with must be a stream it can time.
    if (info.sampleRate != 32000 && info.sampleRate != 44100 && info.sampleRate != 48000) std::abort();
    if (info.channels != 1 && info.channels != 2) std::abort();
    if (info.frameCount < 0) std::abort();
  }
  if (session->audioStreamName[0]) std::remove(session->audioStreamName);
  removeExportOutputs(target);
  std::free(session);
  return 0;
}

}  // namespace mpeg1::fuzz
