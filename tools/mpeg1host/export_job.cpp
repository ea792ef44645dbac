#include "tools/mpeg1host/export_job.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "tools/mpeg1host/cli.h"

#if defined(_WIN32)
#include <windows.h>
#include <process.h>
#define strcasecmp _stricmp
#define strncasecmp _strnicmp
#else
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

std::string withExtension(const std::string& path, const char* ext) {
  fs::path p(path);
  p.replace_extension(ext);
  return p.string();
}

namespace {

class PatternSource : public FrameSource {
 public:
  PatternSource(int w, int h, int n) : w_(w), h_(h), n_(n) {}
  int count() const override { return n_; }
  bool next(hostkit::Bitmap& frame, std::string&) override {
    if (i_ >= n_) return false;
    frame = hostkit::patternFrame(w_, h_, i_++);
    return true;
  }

 private:
  int w_, h_, n_, i_ = 0;
};

class Y4mSource : public FrameSource {
 public:
  bool open(const std::string& path, std::string& error) {
    if (!reader_.open(path, error)) return false;
    // The frame count from the file's size, for the count the host announces.
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    long long frameBytes = static_cast<long long>(reader_.width) * reader_.height +
                           2LL * ((reader_.width + 1) / 2) * ((reader_.height + 1) / 2) + 6;
    long pos = std::ftell(static_cast<FILE*>(reader_.file));
    count_ = ec ? 0 : static_cast<int>(std::min<long long>((static_cast<long long>(size) - pos) / frameBytes, 32767));
    return true;
  }
  int count() const override { return count_; }
  bool next(hostkit::Bitmap& frame, std::string& error) override { return reader_.next(frame, error); }

 private:
  hostkit::Y4mReader reader_;
  int count_ = 0;
};

class BmpSource : public FrameSource {
 public:
  bool open(const std::string& dir, std::string& error) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      std::string ext = e.path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
      if (e.is_regular_file() && ext == ".bmp") files_.push_back(e.path().string());
    }
    if (ec) {
      error = "cannot read the folder " + dir;
      return false;
    }
    std::sort(files_.begin(), files_.end());
    if (files_.empty()) {
      error = "no .bmp files in " + dir;
      return false;
    }
    return true;
  }
  int count() const override { return static_cast<int>(std::min<size_t>(files_.size(), 32767)); }
  bool next(hostkit::Bitmap& frame, std::string& error) override {
    if (i_ >= files_.size()) return false;
    if (!hostkit::readBmp(files_[i_], frame, error)) return false;
    if (i_ == 0) {
      w_ = frame.width;
      h_ = frame.height;
    } else if (frame.width != w_ || frame.height != h_) {
      error = files_[i_] + " is " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
              ", not the " + std::to_string(w_) + "x" + std::to_string(h_) + " of the first frame";
      return false;
    }
    ++i_;
    return true;
  }

 private:
  std::vector<std::string> files_;
  size_t i_ = 0;
  int32_t w_ = 0, h_ = 0;
};

void writeProfileKey(const std::string& profile, const char* key, int value) {
  // The settings go to the module through its own profile, as the options dialog would leave
  // them; the section and keys are the module's.
  std::vector<std::string> lines;
  if (FILE* f = std::fopen(profile.c_str(), "rb")) {
    char buf[1024];
    while (std::fgets(buf, sizeof buf, f)) {
      std::string l(buf);
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
      lines.push_back(l);
    }
    std::fclose(f);
  }
  const std::string section = "[MPEG-1 Export]";
  std::string entry = std::string(key) + "=" + std::to_string(value);
  bool in = false, done = false;
  size_t insertAt = std::string::npos;
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    const std::string& l = lines[i];
    if (!l.empty() && l[0] == '[') {
      in = strcasecmp(l.c_str(), section.c_str()) == 0;
      if (in) insertAt = i + 1;
      continue;
    }
    if (!in) continue;
    size_t eq = l.find('=');
    if (eq != std::string::npos && strncasecmp(l.c_str(), key, eq) == 0 && std::strlen(key) == eq) {
      lines[i] = entry;
      done = true;
    } else if (!l.empty()) {
      insertAt = i + 1;
    }
  }
  if (!done) {
    if (insertAt == std::string::npos) {
      lines.push_back(section);
      lines.push_back(entry);
    } else {
      lines.insert(lines.begin() + static_cast<long>(insertAt), entry);
    }
  }
  if (FILE* f = std::fopen(profile.c_str(), "wb")) {
    for (const std::string& l : lines) std::fprintf(f, "%s\n", l.c_str());
    std::fclose(f);
  }
}

long long sizeOf(const std::string& path) {
  std::error_code ec;
  auto s = fs::file_size(path, ec);
  return ec ? -1 : static_cast<long long>(s);
}

std::string tempPath(const std::string& leaf) {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) dir = ".";
#if defined(_WIN32)
  long pid = static_cast<long>(_getpid());
#else
  long pid = static_cast<long>(getpid());
#endif
  return (dir / ("mpeg1host-" + std::to_string(pid) + "-" + leaf)).string();
}

// What the export left on disk, and what the user should know about it.
void listOutputs(const ExportJob& job, const std::string& audio, ExportResult& result) {
  struct Out {
    const char* kind;
    const char* ext;
  } outs[] = {{"video", ".m1v"}, {"audio", ".mp2"}, {"mpeg", ".mpg"}};
  for (const Out& o : outs) {
    std::string p = withExtension(job.output, o.ext);
    long long s = sizeOf(p);
    if (s >= 0) result.files.push_back({o.kind, p, s});
  }
  // The audio stream is written as numbered pieces beside the target: OUT-0.mp2 for the first.
  const std::string piece = withExtension(withExtension(job.output, "").append("-0"), ".mp2");
  if (long long s = sizeOf(piece); s >= 0) result.files.push_back({"audio", piece, s});
  if (job.videoOnly || sizeOf(withExtension(job.output, ".mpg")) >= 0) return;
  const std::string m1v = withExtension(job.output, ".m1v");
  const bool videoLeft = sizeOf(m1v) >= 0;
  if (audio.empty())
    result.notes.push_back(std::string("no audio given: ") +
                           (videoLeft ? "wrote the video stream " + m1v + " only. " : "") +
                           "A system stream needs audio (--audio FILE.wav or --tone SECONDS).");
  else if (result.frames < 5)
    result.notes.push_back(std::string("too few pictures for a system stream (at least 5)") +
                           (videoLeft ? ": the elementary streams are kept instead." : "."));
}

}  // namespace

std::unique_ptr<FrameSource> openFrameSource(const ExportJob& job, std::string& error) {
  if (!job.y4m.empty()) {
    auto s = std::make_unique<Y4mSource>();
    if (!s->open(job.y4m, error)) return nullptr;
    return s;
  }
  if (!job.bmpDir.empty()) {
    auto s = std::make_unique<BmpSource>();
    if (!s->open(job.bmpDir, error)) return nullptr;
    return s;
  }
  return std::make_unique<PatternSource>(job.patternWidth, job.patternHeight, job.patternFrames);
}

bool runExport(const hostkit::Plugin& plugin, const ExportJob& job, ExportResult& result) {
  std::unique_ptr<FrameSource> source = openFrameSource(job, result.error);
  if (!source) return false;

  // Audio: the host's WAVE file, or the tone written to a temporary file.
  std::string audio = job.audio;
  std::string tone;
  if (job.toneSeconds > 0.0) {
    tone = tempPath("tone.wav");
    if (!hostkit::writeToneWave(tone, job.toneSeconds)) {
      result.error = "cannot write the test tone to " + tone;
      return false;
    }
    audio = tone;
  }
  if (!audio.empty() && sizeOf(audio) < 0) {
    result.error = "cannot find the audio file " + audio;
    return false;
  }

  // Settings through the profile: the module reads them at op 9.
  // An absolute name: on Windows a bare profile name would mean the system's own folder.
  std::error_code absError;
  std::string profile =
      job.profile.empty() ? tempPath("settings.ini") : fs::absolute(job.profile, absError).string();
  if (job.quality > 0) writeProfileKey(profile, "Quality", job.quality);
  if (job.motion > 0) writeProfileKey(profile, "MotionMode", job.motion);
  writeProfileKey(profile, "WithAudio", audio.empty() ? 0 : 1);
  writeProfileKey(profile, "MakeSystemStream", job.videoOnly ? 0 : 1);
  writeProfileKey(profile, "KeepVideoStream", (job.videoOnly || job.keepVideo) ? 1 : 0);

  if (job.object) {
    auto start = std::chrono::steady_clock::now();
    bool done = runObjectExport(plugin, job, *source, audio, profile, result);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!tone.empty()) std::remove(tone.c_str());
    if (job.profile.empty()) std::remove(profile.c_str());
    listOutputs(job, audio, result);
    return done;
  }

  hostkit::Host host(plugin);
  HostRequest& r = host.request();
  AudioSummary audioRecord{};
  audioRecord.hostAudioId = 7;
  host.audioFileName = audio;
  r.profileName = profile.c_str();
  r.flags = REQ_QUIET | (audio.empty() ? 0u : static_cast<uint32_t>(REQ_HAS_AUDIO));
  r.audioSource = &audioRecord;
  r.fileName = job.output.c_str();
  r.frameCount = source->count();
  r.frameMs = static_cast<int32_t>(std::lround(1000.0 / job.fps));
  r.xResolution = r.yResolution = 2835000;

  bool ok = true;
  if (!host.call(OP_OPTIONS)) {
    result.error = "the plug-in refused the export settings";
    ok = false;
  }
  // The host holds its target open; the module closes and replaces it.
#if defined(_WIN32)
  r.targetHandle = reinterpret_cast<intptr_t>(CreateFileA(job.output.c_str(), GENERIC_WRITE, 0, nullptr,
                                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
#else
  r.targetHandle = ::open(job.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
#endif
  const int32_t announced = r.frameCount;
  cli::Progress progress("export", announced);
  auto start = std::chrono::steady_clock::now();
  hostkit::Bitmap frame;
  int n = 0;
  while (ok && source->next(frame, result.error)) {
    if (!host.exportFrame(n + 1, frame.width, frame.height, frame.bitCount, frame.rows.data(), frame.colours)) {
      result.error = "the plug-in refused frame " + std::to_string(n + 1);
      ok = false;
      break;
    }
    ++n;
    if (job.progress) progress.update(n);
  }
  if (ok && !result.error.empty()) ok = false;  // the source failed part-way
  if (n == 0 && ok) {
    result.error = "no frames to export";
    ok = false;
  }
  // End the export whatever happened, so that what was encoded is finished and kept.
  if (n > 0 || r.moduleState) host.call(OP_EXPORT_END);
  if (r.settings) host.call(OP_EXPORT_END);  // frees the settings block when no session began
  progress.finish();
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.frames = n;
  if (!tone.empty()) std::remove(tone.c_str());
  if (job.profile.empty()) std::remove(profile.c_str());

  listOutputs(job, audio, result);
  return ok;
}
