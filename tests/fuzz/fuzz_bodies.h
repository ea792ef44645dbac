// The bodies of the fuzz targets, shared by the libFuzzer programs and by the replay test that
// runs every committed crash input in ordinary builds. Each takes one input as a whole file and
// returns 0; a fault shows as a crash or a sanitizer report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mpeg1::fuzz {

// The import reader on the input as a file: open, describe, every picture, every audio frame,
// close.
int fuzzReader(const std::uint8_t* data, std::size_t size);
// The export's WAVE reader: the header, then every PCM frame.
int fuzzWave(const std::uint8_t* data, std::size_t size);
// The demultiplexer alone for both sides and two request sizes, then the word refills.
int fuzzDemux(const std::uint8_t* data, std::size_t size);
// Ops 3, 1 (whole file with audio, and picture by picture) and 6 through PluginEntry.
int fuzzEntry(const std::uint8_t* data, std::size_t size);
// An export through ops 9, 2 and 7 or through the export object, with the host's frames (size,
// depth, colours, rows), frame counts, period and settings drawn from the input.
int fuzzExport(const std::uint8_t* data, std::size_t size);
// The export object's call table in any order, its records' fields drawn from the input.
int fuzzObject(const std::uint8_t* data, std::size_t size);
// The export's audio stage on the input as the host's WAVE file.
int fuzzAudio(const std::uint8_t* data, std::size_t size);
// The settings profile: op 9 loads it, the settings go back and forth, a short export uses them.
int fuzzProfile(const std::uint8_t* data, std::size_t size);
// hostkit's BMP reader, and its Y4M reader to the sequence's end.
int fuzzBmp(const std::uint8_t* data, std::size_t size);
int fuzzY4m(const std::uint8_t* data, std::size_t size);

// A file holding the input, under a name of this process's own; removed by the destructor.
class InputFile {
 public:
  InputFile(const char* tag, const std::uint8_t* data, std::size_t size);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  const char* path() const { return path_.c_str(); }
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
};

// True when a sequence header anywhere in the input declares a picture of more than 512 x 512
// pels. Such inputs are legitimate but every picture of them costs milliseconds (tens
// under the sanitizers) whatever the file's own size, which would drown the real slow inputs
// the fuzzers look for; the readers' tests cover the large sizes.
bool declaresLargePictures(const std::uint8_t* data, std::size_t size);

// Swallows the module's message boxes (a fuzzer would otherwise print thousands of them) and
// counts them.
void silenceMessages();
long messageCount();

}  // namespace mpeg1::fuzz
