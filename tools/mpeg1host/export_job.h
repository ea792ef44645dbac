// An export as the reference host runs it: frames from a source, settings through a profile
// and op 9, ops 2 and 7, the audio file's name through the host's service.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/hostkit/hostkit.h"

struct ExportJob {
  std::string output;  // the target, the system stream's name as the user gave it
  // The kept video stream's name (--keep-video, --video-only); empty: none is kept.
  std::string videoOutput;
  // The source, one of: a Y4M file, a folder of BMP files, the test pattern.
  std::string y4m, bmpDir;
  int patternWidth = 0, patternHeight = 0, patternFrames = 0;
  // The host's frame rate as a fraction; 0/0: the Y4M file's F field, or 24 without one.
  int rateNum = 0, rateDen = 0;
  std::string audio;         // a WAVE file, or
  double toneSeconds = 0.0;  // the built-in tone of this length
  int quality = -1, motion = -1;  // -1: as the profile (or the built-in defaults) has it
  std::string prediction;         // source or reconstructed; empty: as the profile has it
  int threads = -1;               // video coding threads; -1: as the profile has it
  bool videoOnly = false, keepVideo = false, object = false;
  std::string profile;  // empty: a temporary profile
  bool progress = false;
  bool overwrite = false;  // the outputs' existing files may be replaced (checked before)
};

struct ExportResult {
  struct File {
    std::string kind, path;
    long long bytes;
  };
  std::vector<File> files;
  std::vector<std::string> notes;
  std::string error;
  int status = 1;  // the exit status of a failed export: 1, or that of the signal that ended it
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
  // The source's own frame rate, when it has one.
  virtual bool rate(int& num, int& den) const {
    (void)num, (void)den;
    return false;
  }
};
std::unique_ptr<FrameSource> openFrameSource(const ExportJob& job, std::string& error);

bool runExport(const hostkit::Plugin& plugin, const ExportJob& job, ExportResult& result);

// The same export through the export object (op 5, its call table, op 7). The settings are in
// `profile` already; `audioFile` is empty without audio. Fills result.frames and result.error.
// `target` is the name handed to the plug-in.
bool runObjectExport(hostkit::Host& host, const ExportJob& job, FrameSource& source,
                     const std::string& target, const std::string& audioFile,
                     const std::string& profile, ExportResult& result);

// The host's frame rate for this job and source: the job's, else the source's, else 24; and the
// frame duration in milliseconds that the host hands over with it.
void frameRate(const ExportJob& job, const FrameSource& source, int& num, int& den);
int frameMsOf(int num, int den);

// A rate as --fps takes it: "25", "30000/1001", or a decimal ("29.97" stands for 30000/1001);
// false for anything else or a rate outside 1 to 1000.
bool parseFrameRate(const std::string& text, int& num, int& den);

// The names the plug-in derives from the target: OUT with .m1v, .mp2 and .mpg.
std::string withExtension(const std::string& path, const char* ext);
// The name of the first audio piece the plug-in writes beside a target: OUT-0.mp2.
std::string audioPieceName(const std::string& target);
// The video stream's name for a target: OUT.m1v, or with --video-only the target itself when its
// extension is not .mpg (the user named the video stream).
std::string videoStreamName(const std::string& target, bool videoOnly);
