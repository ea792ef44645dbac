// An export as the reference host runs it: frames from a source, settings through a profile
// and op 9, ops 2 and 7, the audio file's name through the host's service.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/hostkit/hostkit.h"

struct ExportJob {
  std::string output;  // the target: OUT.mpg
  // The source, one of: a Y4M file, a folder of BMP files, the test pattern.
  std::string y4m, bmpDir;
  int patternWidth = 0, patternHeight = 0, patternFrames = 0;
  double fps = 24.0;
  std::string audio;         // a WAVE file, or
  double toneSeconds = 0.0;  // the built-in tone of this length
  int quality = -1, motion = -1;  // -1: as the profile (or the built-in defaults) has it
  bool videoOnly = false, keepVideo = false, object = false;
  std::string profile;  // empty: a temporary profile
  bool progress = false;
};

struct ExportResult {
  struct File {
    std::string kind, path;
    long long bytes;
  };
  std::vector<File> files;
  std::vector<std::string> notes;
  std::string error;
  int frames = 0;
  double seconds = 0.0;
};

// The frames of one export, from whichever source the job names.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The number of frames the host announces.
  virtual int count() const = 0;
  // The next frame; false at the end, or on an error that `error` then tells.
  virtual bool next(hostkit::Bitmap& frame, std::string& error) = 0;
};
std::unique_ptr<FrameSource> openFrameSource(const ExportJob& job, std::string& error);

bool runExport(const hostkit::Plugin& plugin, const ExportJob& job, ExportResult& result);

// The same export through the export object (op 5, its call table, op 7). The settings are in
// `profile` already; `audioFile` is empty without audio. Fills result.frames and result.error.
bool runObjectExport(const hostkit::Plugin& plugin, const ExportJob& job, FrameSource& source,
                     const std::string& audioFile, const std::string& profile,
                     ExportResult& result);

// The names the plug-in derives from the target: OUT with .m1v, .mp2 and .mpg.
std::string withExtension(const std::string& path, const char* ext);
