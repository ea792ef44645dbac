#include "tools/mpeg1host/export_job.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <numeric>

#include "platform/platform.h"
#include "platform/thread_primitives.h"
#include "tools/mpeg1host/cli.h"

#if defined(_WIN32)
#include <windows.h>
#include <process.h>
#define strcasecmp _stricmp
#define strncasecmp _strnicmp
#else
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

std::string withExtension(const std::string& path, const char* ext) {
  fs::path p(path);
  p.replace_extension(ext);
  return p.string();
}

namespace {

namespace platform = mpeg1::platform;
namespace threads = mpeg1::platform::threads;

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
    const long long frameBytes = static_cast<long long>(planeBytes()) + 6;  // "FRAME\n" first
    long pos = std::ftell(static_cast<FILE*>(reader_.file));
    count_ = ec ? 0 : static_cast<int>(std::min<long long>((static_cast<long long>(size) - pos) / frameBytes, 32767));
    firstFrame_ = pos;
    return true;
  }
  // The bytes of a frame's three planes.
  std::size_t planeBytes() const {
    return static_cast<std::size_t>(reader_.width) * reader_.height +
           2 * static_cast<std::size_t>((reader_.width + 1) / 2) * ((reader_.height + 1) / 2);
  }
  // Where the first frame's header begins (-1 when the file cannot say), and the file itself.
  long long firstFrameOffset() const { return reader_.isStdin ? -1 : firstFrame_; }
  FILE* file() const { return static_cast<FILE*>(reader_.file); }
  // Goes on reading one frame after another from `offset`, the header of frame `index` (from 0).
  bool resumeAt(long long offset, int index) {
    reader_.frames = index;
#if defined(_WIN32)
    return _fseeki64(file(), offset, SEEK_SET) == 0;
#else
    if (offset < 0 || offset > static_cast<long long>(std::numeric_limits<off_t>::max())) return false;
    return fseeko(file(), static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
  }
  int count() const override { return count_; }
  bool next(hostkit::Bitmap& frame, std::string& error) override { return reader_.next(frame, error); }
  bool readPlanes(std::vector<uint8_t>& planes, std::string& error) { return reader_.readFrame(planes, error); }
  int32_t width() const { return reader_.width; }
  int32_t height() const { return reader_.height; }
  bool rate(int& num, int& den) const override {
    if (reader_.rateNum <= 0 || reader_.rateDen <= 0) return false;
    num = reader_.rateNum;
    den = reader_.rateDen;
    return true;
  }

 private:
  hostkit::Y4mReader reader_;
  int count_ = 0;
  long long firstFrame_ = -1;
};

// A Y4M source that reads and converts the next frames on threads of its own while the host
// hands the current one to the plug-in: with the encoder on every core, the host's thread is
// what every frame passes through, and the conversion of a frame to its bitmap was the largest
// part of what it did there. Each frame has a slot and a job of its own; the jobs take the
// file's reads one after another, in its order, and convert their frames beside each other.
// The host takes the slots in the file's order, so the frames, the errors and where they come
// are those of reading one frame at a time.
//
// Frames of a file (not a pipe) are read from their places in it, each thread reading its own at
// once: while every frame so far has been a bare "FRAME" line and its planes, frame k lies at a
// place known from k. Read one after another they were the longest chain of a run (each read
// waited for the one before, and a thread that lost its processor held up the rest). The first
// frame not found whole at its place (a frame header with parameters, a damaged frame, the end)
// makes the reads go back to one after another, from that frame on, through the reader that gives
// the errors of a sequential read.
class Y4mAheadSource : public FrameSource {
 public:
  static constexpr int kWorkers = 4;
  static constexpr int kMaxSlots = 2 * kWorkers + 2;
  // What the frames read ahead may hold at once (each a bitmap and the file's planes): large
  // pictures get fewer slots, and none ahead where not even two fit, so that reading ahead never
  // takes the address space a 32-bit host needs for the export itself.
  static constexpr double kSlotBudget = 96.0 * 1048576.0;

  ~Y4mAheadSource() override {
    if (!pool_) return;
    platform::workerPoolJoin(pool_);  // the reads still queued run (past the end they read nothing)
    threads::signalDestroy(&turn_);
    threads::lockDestroy(&lock_);
  }
  bool open(const std::string& path, std::string& error) {
    if (!inner_.open(path, error)) return false;
    frameBytes_ = inner_.planeBytes();
#if !defined(_WIN32)
    // A regular file only: a pipe or a device given by name has no places to read at.
    struct stat info {};
    firstFrame_ = inner_.firstFrameOffset();
    direct_ = firstFrame_ >= 0 && ::fstat(fileno(inner_.file()), &info) == 0 && S_ISREG(info.st_mode);
#endif
    return true;
  }
  // Starts the reads ahead; without threads the frames are read one at a time as they are asked.
  void start() {
    const double frameBytes = 4.5 * inner_.width() * inner_.height() + 4096.0;
    const double fit = kSlotBudget / frameBytes;
    if (fit < 2.0) return;
    slotCount_ = fit < kMaxSlots ? static_cast<int>(fit) : kMaxSlots;
    block_.resize((platform::workerPoolBytes(kWorkers) + sizeof(Block) - 1) / sizeof(Block));
    threads::lockInit(&lock_);
    threads::signalInit(&turn_);
    pool_ = platform::workerPoolStart(block_.data(), kWorkers);
    if (!pool_) {
      threads::signalDestroy(&turn_);
      threads::lockDestroy(&lock_);
      return;
    }
    for (int k = 0; k < slotCount_; ++k) submitRead(k);
  }
  int count() const override { return inner_.count(); }
  bool rate(int& num, int& den) const override { return inner_.rate(num, den); }
  bool next(hostkit::Bitmap& frame, std::string& error) override {
    if (!pool_) return inner_.next(frame, error);
    Slot& s = slots_[taken_ % slotCount_];
    platform::workerPoolWaitFor(pool_, &s.work);
    if (s.direct && !s.got) {
      readInTurnFromHere();
      platform::workerPoolWaitFor(pool_, &s.work);
      if (!s.got && s.error.empty()) s.error = resumeError_;
    }
    if (!s.got) {
      // The end, or the error that ended the reads: it stays the answer, as for one reader.
      error = s.error;
      return false;
    }
    std::swap(frame, s.frame);
    ++taken_;
    submitRead(taken_ + slotCount_ - 1);  // into the slot just taken
    return true;
  }

 private:
  struct alignas(64) Block {
    unsigned char bytes[64];
  };
  struct Slot {
    platform::WorkerJob work;  // first: the slot is found from it
    Y4mAheadSource* owner = nullptr;
    long long index = 0;  // the frame's place in the file, counting from 0
    bool direct = false;  // read from the frame's place: `got` only when found whole there
    bool got = false;
    std::vector<uint8_t> planes;
    hostkit::Bitmap frame;
    std::string error;
  };

  void submitRead(long long index) {
    Slot& s = slots_[index % slotCount_];
    s.owner = this;
    s.index = index;
    s.direct = direct_;
    s.got = false;
    s.error.clear();
    s.work = platform::WorkerJob{runRead, nullptr, 0, nullptr};
    platform::workerPoolSubmit(pool_, &s.work);
  }
  // The jobs start in the order they were queued, so the one whose turn it is has always
  // started before a job that waits for it.
  static void runRead(platform::WorkerJob* work) {
    Slot& s = *reinterpret_cast<Slot*>(work);
    Y4mAheadSource* const self = s.owner;
    if (s.direct) {
      // The header and the planes in one read; the planes are converted from past the header.
      const std::size_t bytes = kFrameLine + self->frameBytes_;
      s.planes.resize(bytes);
      s.got = readAt(fileno(self->inner_.file()), s.planes.data(), bytes,
                     self->firstFrame_ + s.index * static_cast<long long>(bytes)) &&
              std::memcmp(s.planes.data(), "FRAME\n", kFrameLine) == 0;
      if (s.got)
        hostkit::Y4mReader::toBitmap(self->inner_.width(), self->inner_.height(),
                                     s.planes.data() + kFrameLine, s.frame, true);
      return;
    }
    threads::lockEnter(&self->lock_);
    while (self->read_ != s.index) threads::signalWait(&self->turn_, &self->lock_);
    if (!self->ended_) {
      s.got = self->inner_.readPlanes(s.planes, s.error);
      self->ended_ = !s.got;
    }
    ++self->read_;
    threads::signalAll(&self->turn_);
    threads::lockLeave(&self->lock_);
    // The host hands the bitmap to the plug-in some frames from now, long after it has left this
    // thread's caches.
    if (s.got)
      hostkit::Y4mReader::toBitmap(self->inner_.width(), self->inner_.height(), s.planes.data(),
                                   s.frame, true);
  }

  static constexpr std::size_t kFrameLine = 6;  // "FRAME\n"
  // All `bytes` at `offset`; false when the file has fewer there or cannot be read.
  static bool readAt(int fd, std::uint8_t* into, std::size_t bytes, long long offset) {
#if defined(_WIN32)
    (void)fd, (void)into, (void)bytes, (void)offset;
    return false;
#else
    // Beyond what the file offsets of this build can say: read one after another instead.
    if (offset < 0 || offset > static_cast<long long>(std::numeric_limits<off_t>::max()) -
                                   static_cast<long long>(bytes))
      return false;
    while (bytes > 0) {
      const ssize_t got = ::pread(fd, into, bytes, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      into += got;
      bytes -= static_cast<std::size_t>(got);
      offset += got;
    }
    return true;
#endif
  }
  // The frame the host takes next was not whole at its place: every read under way is let
  // finish, and the frames from that one on are read again one after another, from its header.
  void readInTurnFromHere() {
    for (int k = 0; k < slotCount_; ++k) platform::workerPoolWaitFor(pool_, &slots_[k].work);
    direct_ = false;
    read_ = taken_;
    if (!inner_.resumeAt(firstFrame_ + taken_ * static_cast<long long>(kFrameLine + frameBytes_),
                         static_cast<int>(taken_))) {
      // Not expected of a file that could be read at any place: the reads stop with an error.
      ended_ = true;
      resumeError_ = "cannot read frame " + std::to_string(taken_ + 1) + " of the Y4M file again";
    }
    for (int k = 0; k < slotCount_; ++k) submitRead(taken_ + k);
  }

  Y4mSource inner_;
  std::vector<Block> block_;
  platform::WorkerPool* pool_ = nullptr;
  threads::LockSpace lock_;
  threads::SignalSpace turn_;
  Slot slots_[kMaxSlots];
  int slotCount_ = 0;
  long long taken_ = 0;  // frames the host has taken (the host's thread only)
  long long read_ = 0;   // reads taken from the file, the end's included (under the lock)
  bool ended_ = false;   // the file's end or an error was met (under the lock)
  bool direct_ = false;  // frames are read from their places (the host's thread only)
  long long firstFrame_ = -1;
  std::size_t frameBytes_ = 0;  // a frame's planes
  std::string resumeError_;
};

// Names in natural order: runs of digits compare by their value, so f2 comes before f10, as
// numbered frames are meant; anything else compares as text.
bool naturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      size_t ie = i, je = j;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      // Leading zeros do not count for the value; the run's length decides a tie (007 after 7).
      size_t is = i, js = j;
      while (is + 1 < ie && a[is] == '0') ++is;
      while (js + 1 < je && b[js] == '0') ++js;
      if (ie - is != je - js) return ie - is < je - js;
      const int c = a.compare(is, ie - is, b, js, je - js);
      if (c != 0) return c < 0;
      if (ie - i != je - j) return ie - i < je - j;
      i = ie;
      j = je;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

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
    std::sort(files_.begin(), files_.end(), naturalLess);
    if (files_.empty()) {
      error = "no .bmp files in " + dir;
      return false;
    }
    return true;
  }
  int count() const override { return static_cast<int>(std::min<size_t>(files_.size(), 32767)); }
  bool next(hostkit::Bitmap& frame, std::string& error) override {
    if (i_ >= files_.size()) return false;
    if (!hostkit::readBmp(files_[i_], frame, error)) {
      error += " (frame " + std::to_string(i_ + 1) + " of the export)";
      return false;
    }
    if (i_ == 0) {
      w_ = frame.width;
      h_ = frame.height;
    } else if (frame.width != w_ || frame.height != h_) {
      error = files_[i_] + " (frame " + std::to_string(i_ + 1) + ") is " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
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

using ProfileKeys = std::vector<std::pair<const char*, std::string>>;

// Sets `key` to `value` in the profile's lines, in the module's section.
void setProfileLine(std::vector<std::string>& lines, const char* key, const std::string& value) {
  const std::string section = "[MPEG-1 Export]";
  std::string entry = std::string(key) + "=" + value;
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
}

bool writeProfileKeys(const std::string& profile, const ProfileKeys& keys) {
  // The settings go to the module through its own profile, as the options dialog would leave
  // them; the section and keys are the module's. The file is read and written once for all of
  // them: rewriting a file in place can make the file system write it out at once, each time.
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
  for (const auto& [key, value] : keys) setProfileLine(lines, key, value);
  FILE* f = std::fopen(profile.c_str(), "wb");
  if (!f) return false;
  bool ok = true;
  for (const std::string& l : lines) ok = std::fprintf(f, "%s\n", l.c_str()) >= 0 && ok;
  return std::fclose(f) == 0 && ok;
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

}  // namespace

void frameRate(const ExportJob& job, const FrameSource& source, int& num, int& den) {
  num = 24;
  den = 1;
  if (job.rateNum > 0 && job.rateDen > 0) {
    num = job.rateNum;
    den = job.rateDen;
  } else if (int n = 0, d = 0; source.rate(n, d) && n / d <= 1000 && d / n <= 1000) {
    num = n;
    den = d;
  }
}

int frameMsOf(int num, int den) {
  return static_cast<int>(std::lround(1000.0 * den / num));
}

bool parseFrameRate(const std::string& text, int& num, int& den) {
  long long n = 0, d = 1;
  bool decimal = false;
  size_t i = 0;
  auto digits = [&](long long& v, long long* scale) {
    size_t start = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && v < 100000000; ++i) {
      v = v * 10 + (text[i] - '0');
      if (scale) *scale *= 10;
    }
    return i > start;
  };
  if (!digits(n, nullptr)) return false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    decimal = true;
    if (!digits(n, &d)) return false;
  } else if (i < text.size() && text[i] == '/') {
    ++i;
    d = 0;
    if (!digits(d, nullptr)) return false;
  }
  if (i != text.size() || n <= 0 || d <= 0 || n < d || n > 1000 * d) return false;
  const long long g = std::gcd(n, d);
  n /= g;
  d /= g;
  if (n > 1000000 || d > 1000000) return false;
  num = static_cast<int>(n);
  den = static_cast<int>(d);
  // 29.97 is how people write 30000/1001, which is what they mean.
  if (decimal) {
    for (int k : {24, 30, 60}) {
      if (std::fabs(static_cast<double>(n) / d - k * 1000.0 / 1001.0) < 0.006) {
        num = k * 1000;
        den = 1001;
      }
    }
  }
  return true;
}

std::unique_ptr<FrameSource> openFrameSource(const ExportJob& job, std::string& error) {
  if (!job.y4m.empty()) {
    // Frames read ahead only where the encoder may have other threads to run beside the host's.
    if (job.threads != 1 && mpeg1::platform::processorCount() > 1) {
      auto s = std::make_unique<Y4mAheadSource>();
      if (!s->open(job.y4m, error)) return nullptr;
      s->start();
      return s;
    }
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

std::string audioPieceName(const std::string& target) {
  // Appended, not set as an extension: the stem may hold dots of its own.
  return withExtension(target, "") + "-0.mp2";
}

std::string videoStreamName(const std::string& target, bool videoOnly) {
  std::string ext = fs::path(target).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
  if (videoOnly && ext != ".mpg" && ext != ".mpeg" && !ext.empty()) return target;
  return withExtension(target, ".m1v");
}

namespace {

// The names the plug-in derives from a target of its own, in the target's folder: the export
// writes there under names that are free, and the files become the user's names only once they
// are whole, so that no existing file is touched by a failed or stopped export.
struct Staging {
  std::string target, video, audio;
  explicit Staging(const std::string& output) {
    for (int n = 0;; ++n) {
      // Built in steps: GCC 12 misreads the one expression as an overlapping copy.
      std::string suffix(1, '-');
      suffix += std::to_string(n);
      suffix += ".mpg";
      target = cli::freeNameBeside(output, suffix);
      video = withExtension(target, ".m1v");
      audio = audioPieceName(target);
      if (!cli::exists(video) && !cli::exists(audio)) break;
    }
  }
  // Every file the plug-in may have left: the three names and later audio pieces.
  void removeAll() const {
    std::remove(target.c_str());
    std::remove(video.c_str());
    const std::string stem = withExtension(target, "");
    for (int piece = 0; piece < 100; ++piece) {
      const std::string p = stem + "-" + std::to_string(piece) + ".mp2";
      if (std::remove(p.c_str()) != 0 && piece > 0) break;
    }
  }
};

// A file the plug-in finished, moved to the user's name; an existing file there is replaced only
// when the job may replace it (its name was checked before the export began).
bool deliver(const std::string& from, const std::string& to, const char* kind, bool mayReplace,
             ExportResult& result) {
  if (!cli::exists(from)) return false;
  if (cli::exists(to) && !mayReplace) {
    result.notes.push_back(std::string("the ") + kind + " stream was not moved over the existing " +
                           to + "; it is kept as " + from);
    result.files.push_back({kind, from, sizeOf(from)});
    return true;
  }
  std::string error;
  if (!cli::moveOver(from, to, error)) {
    result.notes.push_back(error);
    return false;
  }
  result.files.push_back({kind, to, sizeOf(to)});
  return true;
}

std::string folderOf(const std::string& path) {
  fs::path dir = fs::path(path).parent_path();
  return dir.empty() ? std::string(".") : dir.string();
}

}  // namespace

bool runExport(const hostkit::Plugin& plugin, const ExportJob& job, ExportResult& result) {
  // The target's folder must be there: the plug-in would only say that it refused frame 1.
  std::error_code folderError;
  if (!fs::is_directory(folderOf(job.output), folderError)) {
    result.error = "cannot write " + job.output + ": the folder " + folderOf(job.output) +
                   " does not exist";
    return false;
  }
  std::unique_ptr<FrameSource> source = openFrameSource(job, result.error);
  if (!source) return false;

  // Temporary files of this job: the tone, a WAVE from standard input, the settings profile.
  struct Temporary {
    std::vector<std::string> paths;
    ~Temporary() {
      for (const std::string& p : paths) std::remove(p.c_str());
    }
  } temporary;

  // Audio: the host's WAVE file, or the tone written to a temporary file.
  std::string audio = job.audio;
  if (job.toneSeconds > 0.0) {
    audio = tempPath("tone.wav");
    temporary.paths.push_back(audio);
    if (!hostkit::writeToneWave(audio, job.toneSeconds)) {
      result.error = "cannot write the test tone to " + audio;
      return false;
    }
  } else if (audio == "-") {
    // The plug-in reads the audio by name: standard input is copied to a file first.
    audio = tempPath("stdin.wav");
    temporary.paths.push_back(audio);
    if (!hostkit::copyStream(stdin, audio) || !hostkit::settleStreamedWaveSizes(audio)) {
      result.error = "cannot copy the WAVE audio from standard input to " + audio;
      return false;
    }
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
  if (job.profile.empty()) temporary.paths.push_back(profile);
  const bool keepVideo = !job.videoOutput.empty();
  ProfileKeys keys;
  if (job.quality > 0) keys.emplace_back("Quality", std::to_string(job.quality));
  if (job.motion > 0) keys.emplace_back("MotionMode", std::to_string(job.motion));
  if (!job.prediction.empty()) keys.emplace_back("Prediction", job.prediction);
  if (job.threads >= 0) keys.emplace_back("Threads", std::to_string(job.threads));
  keys.emplace_back("WithAudio", audio.empty() ? "0" : "1");
  keys.emplace_back("MakeSystemStream", job.videoOnly ? "0" : "1");
  keys.emplace_back("KeepVideoStream", keepVideo ? "1" : "0");
  // The exact rate beside the whole milliseconds of the frame duration, which cannot tell 29.97
  // from 30 frames a second.
  int rateNum = 24, rateDen = 1;
  frameRate(job, *source, rateNum, rateDen);
  keys.emplace_back("PictureRate", std::to_string(rateNum) + "/" + std::to_string(rateDen));
  const bool written = writeProfileKeys(profile, keys);
  if (!written) {
    result.error = "cannot write the settings profile " + profile + ": " + cli::writeFailure(errno);
    return false;
  }

  const Staging staging(job.output);
  cli::step("the plug-in writes %s first, then it is moved to %s", staging.target.c_str(),
            job.output.c_str());

  hostkit::Host host(plugin);
  host.captureMessages = true;
  bool ok = true;
  auto start = std::chrono::steady_clock::now();
  if (job.object) {
    ok = runObjectExport(host, job, *source, staging.target, audio, profile, result);
  } else {
    HostRequest& r = host.request();
    AudioSummary audioRecord{};
    audioRecord.hostAudioId = 7;
    host.audioFileName = audio;
    r.profileName = profile.c_str();
    r.flags = REQ_QUIET | (audio.empty() ? 0u : static_cast<uint32_t>(REQ_HAS_AUDIO));
    r.audioSource = &audioRecord;
    r.fileName = staging.target.c_str();
    r.frameCount = source->count();
    r.frameMs = frameMsOf(rateNum, rateDen);
    r.xResolution = r.yResolution = 2835000;

    if (!host.call(OP_OPTIONS)) {
      result.error = "the plug-in refused the export settings";
      ok = false;
    }
    // The host holds its target open; the module closes and replaces it.
#if defined(_WIN32)
    r.targetHandle = reinterpret_cast<intptr_t>(CreateFileA(staging.target.c_str(), GENERIC_WRITE, 0,
                                                            nullptr, CREATE_ALWAYS,
                                                            FILE_ATTRIBUTE_NORMAL, nullptr));
#else
    r.targetHandle = ::open(staging.target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
#endif
    const int32_t announced = r.frameCount;
    cli::Progress progress("export", announced);
    hostkit::Bitmap frame;
    int n = 0;
    while (ok && !cli::stopStatus() && source->next(frame, result.error)) {
      if (!host.exportFrame(n + 1, frame.width, frame.height, frame.bitCount, frame.rows.data(),
                            frame.colours)) {
        result.error = "the plug-in refused frame " + std::to_string(n + 1);
        ok = false;
        break;
      }
      ++n;
      if (job.progress) progress.update(n);
    }
    if (ok && !result.error.empty()) ok = false;  // the source failed part-way
    // The frames' memory and the reading threads go while the module still codes the last
    // pictures on its workers, not after the export has ended, where freeing them was the last
    // thing the run waited for.
    source.reset();
    frame = hostkit::Bitmap();
    if (n == 0 && ok && !cli::stopStatus()) {
      result.error = "no frames to export";
      ok = false;
    }
    // After a stop the audio is not encoded: the audio-name service answers none.
    if (cli::stopStatus()) host.audioFileName.clear();
    // End the export whatever happened: the module finishes what was encoded and lets go of
    // everything it holds.
    if (n > 0 || r.moduleState) host.call(OP_EXPORT_END);
    if (r.settings) host.call(OP_EXPORT_END);  // frees the settings block when no session began
    progress.finish();
    result.frames = n;
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // The module tells of its failures only in messages: any message means a failed export.
  const std::string why = host.messageText();
  for (const std::string& m : host.messages) cli::step("the plug-in said: %s", m.c_str());
  if (const int stop = cli::stopStatus()) {
    staging.removeAll();
    result.status = stop;
    result.error = std::string(stop == 130 ? "interrupted" : "terminated") +
                   ": the export was stopped and its partial outputs removed";
    return false;
  }
  const bool moduleFailed = !why.empty();
  if (moduleFailed) {
    ok = false;
    // The module's words on a failed write are of every cause at once; the host can tell one.
    std::error_code spaceError;
    const fs::space_info space = fs::space(folderOf(job.output), spaceError);
    const bool full = !spaceError && space.available < 64 * 1024;
    result.error = "cannot export " + job.output + ": " + (full ? "the disk is full. " : "") + why;
  }
  const bool madeSystem = cli::exists(staging.target) && sizeOf(staging.target) > 0;
  const bool videoLeft = cli::exists(staging.video), audioLeft = cli::exists(staging.audio);
  if (moduleFailed) {
    // A failed multiplex leaves the two finished elementary streams (the module keeps them, as
    // all that holds the export); any other failure leaves nothing whole.
    if (!madeSystem && !job.videoOnly && videoLeft && audioLeft && result.frames > 0) {
      const std::string video = videoStreamName(job.output, false);
      const std::string piece = audioPieceName(job.output);
      deliver(staging.video, video, "video", job.overwrite || keepVideo, result);
      deliver(staging.audio, piece, "audio", job.overwrite, result);
      result.error += " (kept:";
      for (const ExportResult::File& f : result.files) result.error += " " + f.path;
      result.error += ")";
    }
    staging.removeAll();
    return false;
  }

  // Whole files: the system stream under the user's name, the video stream if asked for.
  if (madeSystem) {
    deliver(staging.target, job.output, "mpeg", true, result);
    if (keepVideo) deliver(staging.video, job.videoOutput, "video", true, result);
  } else {
    std::remove(staging.target.c_str());
    // No system stream: the video stream (and the audio of a clip too short to multiplex) is
    // what the export made.
    const std::string video = keepVideo ? job.videoOutput : videoStreamName(job.output, false);
    const bool videoKept = deliver(staging.video, video, "video", job.overwrite || keepVideo, result);
    if (audioLeft) deliver(staging.audio, audioPieceName(job.output), "audio", job.overwrite, result);
    if (!job.videoOnly && result.frames > 0) {
      if (audio.empty())
        result.notes.push_back(std::string("no audio given: ") +
                               (videoKept ? "wrote the video stream " + video + " only. " : "") +
                               "A system stream needs audio (--audio FILE.wav or --tone SECONDS).");
      else if (result.frames < 5)
        result.notes.push_back(std::string("too few pictures for a system stream (at least 5)") +
                               (videoKept ? ": the elementary streams are kept instead." : "."));
    }
  }
  staging.removeAll();
  if (!ok && !result.files.empty()) {
    // The source failed part-way: what the module finished of the frames before is kept.
    result.error += " (kept what was encoded of the " + std::to_string(result.frames) + " frames before:";
    for (const ExportResult::File& f : result.files) result.error += " " + f.path;
    result.error += ")";
  }
  return ok;
}
