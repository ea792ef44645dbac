// m1codec encode-video: the video encoder alone on a full-range 4:2:0 Y4M file, for measuring.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/memory.h"
#include "common/workers.h"
#include "platform/platform.h"
#include "tools/m1codec/commands.h"
#include "videoenc/source_picture.h"
#include "videoenc/video_encoder.h"

namespace {

using namespace mpeg1;

struct Options {
  const char* input = nullptr;
  const char* output = nullptr;
  int quality = 75;
  int motion = 75;  // mode 3, fast and among the best
  int level = 0;  // 0: from quality
  int mode = 0;   // 0: from motion
  int fps = 0;    // 0: from the file
  std::int16_t prediction = videoenc::kPredictFromSource;
  int threads = 0;  // 0: one per processor
};

int usage(std::FILE* out = stderr) {
  std::fprintf(out,
               "usage: m1codec encode-video IN.y4m OUT.m1v [--quality Q] [--motion M] [--fps F]\n"
               "                            [--level A] [--mode K] [--prediction P] [--threads N]\n"
               "  --quality, --motion  the export settings' scales, 1..100 (defaults 75, 75)\n"
               "  --level, --mode      the encoder's own scales, 1..8 and 1..6, instead\n"
               "  --fps                picture rate to declare: 24, 25, 30, 50 or 60\n"
               "  --prediction         what pictures are predicted from: source (the default) or\n"
               "                       reconstructed (what a decoder rebuilds)\n"
               "  --threads N          worker threads: 0 one per processor (the default), 1 none;\n"
               "                       the stream is the same for any count\n");
  return out == stdout ? 0 : 2;
}

bool parseInt(const char* text, int low, int high, int* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < low || v > high) return false;
  *out = static_cast<int>(v);
  return true;
}

// The declared rate whose period is nearest to the file's frame period.
int nearestRate(double fps) {
  static const int kRates[] = {24, 25, 30, 50, 60};
  int best = 24;
  double bestError = 1e30;
  for (int r : kRates) {
    const double error = std::abs(1.0 / r - 1.0 / fps);
    if (error < bestError) {
      bestError = error;
      best = r;
    }
  }
  return best;
}

struct Y4mHeader {
  int width = 0, height = 0;
  double fps = 24;
  std::string colour = "420";
};

bool readHeader(FILE* f, Y4mHeader* h, std::string* error) {
  std::string line;
  for (int c; (c = std::fgetc(f)) != '\n';) {
    if (c == EOF || line.size() > 4096) {
      *error = "not a Y4M file (no header line)";
      return false;
    }
    line.push_back(static_cast<char>(c));
  }
  if (line.rfind("YUV4MPEG2", 0) != 0) {
    *error = "not a Y4M file";
    return false;
  }
  std::size_t pos = 9;
  while (pos < line.size()) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    const std::size_t end = line.find(' ', pos);
    const std::string tag = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? line.size() : end;
    if (tag.empty()) continue;
    const std::string value = tag.substr(1);
    switch (tag[0]) {
      case 'W': h->width = std::atoi(value.c_str()); break;
      case 'H': h->height = std::atoi(value.c_str()); break;
      case 'C': h->colour = value; break;
      case 'F': {
        long num = 0, den = 1;
        if (std::sscanf(value.c_str(), "%ld:%ld", &num, &den) == 2 && num > 0 && den > 0)
          h->fps = static_cast<double>(num) / den;
        break;
      }
      default: break;
    }
  }
  if (h->width < 2 || h->height < 2 || h->width > 4095 || h->height > 4095) {
    *error = "picture size missing or outside 2..4095";
    return false;
  }
  if (h->colour.rfind("420", 0) != 0) {
    *error = "colour space C" + h->colour + " is not 4:2:0";
    return false;
  }
  return true;
}

// Reads one frame into the coded-size planes (stride[p] x rows[p]); the margins become black
// (Y 0, Cb and Cr 128), as the plug-in pads a host frame, written with every frame, since the
// planes may be one of the encoder's stores, which held another picture before. 1: a frame,
// 0: clean end, -1: cut short or damaged.
int readFrame(FILE* f, const Y4mHeader& h, std::uint8_t* planes[3], const int stride[3],
              const int rows[3], std::uint8_t* row) {
  char tag[6];
  const std::size_t got = std::fread(tag, 1, 5, f);
  if (got == 0) return 0;
  if (got < 5 || std::memcmp(tag, "FRAME", 5) != 0) return -1;
  for (int c; (c = std::fgetc(f)) != '\n';)
    if (c == EOF) return -1;
  const int w[3] = {h.width, (h.width + 1) / 2, (h.width + 1) / 2};
  const int ht[3] = {h.height, (h.height + 1) / 2, (h.height + 1) / 2};
  for (int p = 0; p < 3; ++p) {
    // Straight into the plane (a large read bypasses the stream's buffer): whole when its rows
    // are as wide as the file's, else row by row; a row wider than the plane (never for the
    // coded sizes) goes through `row`.
    std::uint8_t* const plane = planes[p];
    const int black = p == 0 ? 0 : 128;
    const auto rowBytes = static_cast<std::size_t>(w[p]);
    const auto strideBytes = static_cast<std::size_t>(stride[p]);
    if (w[p] == stride[p]) {
      const std::size_t bytes = rowBytes * ht[p];
      if (std::fread(plane, 1, bytes, f) != bytes) return -1;
    } else {
      for (int y = 0; y < ht[p]; ++y) {
        std::uint8_t* const to = plane + static_cast<std::size_t>(y) * strideBytes;
        if (w[p] < stride[p]) {
          if (std::fread(to, 1, rowBytes, f) != rowBytes) return -1;
          std::memset(to + rowBytes, black, strideBytes - rowBytes);
        } else {
          if (std::fread(row, 1, rowBytes, f) != rowBytes) return -1;
          std::memcpy(to, row, strideBytes);
        }
      }
    }
    for (int y = ht[p]; y < rows[p]; ++y)
      std::memset(plane + static_cast<std::size_t>(y) * strideBytes, black, strideBytes);
  }
  return 1;
}

// The next frames read on a worker of its own while the encoder takes the current one (with more
// than one thread): kReadAhead reads under way, one after another in the file's order, while the
// encoder takes the frames in the same order. The frames are the same, so is the stream. More
// than one frame ahead, so that a frame the encoder takes quickly (a B frame costs it nothing
// until its anchor comes) does not wait for the next frame's read to begin; the reader runs ahead
// instead. Each frame is read straight into the store the encoder will code it from
// (videoFramePlanes), so that the caller's thread, which every frame passes through, does not
// copy it; where the encoder has none to give (one thread, frames beyond the announced count)
// into planes of the read's own, which the encoder copies; with a reader those are had the first
// time a frame needs them (a file's frames all have stores).
constexpr int kReadAhead = videoenc::kFramesInPlace;
constexpr int kOutOfMemory = -2;  // a read's result: its own planes could not be had
struct FrameRead {
  platform::WorkerJob work;  // first: the read is found from it
  FILE* in;
  const Y4mHeader* header;
  std::uint8_t* own[3];     // the read's own planes, none until needed
  int codedWidth, codedHeight;
  std::uint8_t* planes[3];  // where this frame goes: its store, or the own planes
  const int* stride;
  const int* rows;
  std::uint8_t* row;
  int result;
};

void runFrameRead(platform::WorkerJob* work) {
  auto* r = reinterpret_cast<FrameRead*>(work);
  if (!r->planes[0]) {
    // No store: the read's own planes, had only when a frame follows. The read after the last
    // announced frame (whether there is more) mostly finds the end, and zeroed planes for it
    // would be fresh pages cleared beside the last pictures.
    const int c = std::fgetc(r->in);
    if (c == EOF) {
      r->result = 0;
      return;
    }
    std::ungetc(c, r->in);
    if (!r->own[0] &&
        videoenc::allocatePicturePlanes(static_cast<std::int16_t>(r->codedWidth),
                                        static_cast<std::int16_t>(r->codedHeight), &r->own[0],
                                        &r->own[1], &r->own[2]) != kOk) {
      r->own[0] = nullptr;
      r->result = kOutOfMemory;
      return;
    }
    for (int p = 0; p < 3; ++p) r->planes[p] = r->own[p];
  }
  r->result = readFrame(r->in, *r->header, r->planes, r->stride, r->rows, r->row);
}

// Where frame `frame` is to be read: the store the encoder hands out for it, else the read's own
// planes (had by the read). A store that cannot be had makes the encoder's failure, which the
// frame's coding reports; the frame is read into the own planes meanwhile.
void placeFrameRead(videoenc::VideoEncoder* encoder, FrameRead* r, int frame, long announced) {
  std::uint8_t *y = nullptr, *cb = nullptr, *cr = nullptr;
  if (frame < announced)
    videoenc::videoFramePlanes(encoder, static_cast<std::int16_t>(frame), &y, &cb, &cr);
  r->planes[0] = y ? y : r->own[0];
  r->planes[1] = y ? cb : r->own[1];
  r->planes[2] = y ? cr : r->own[2];
}

}  // namespace

int encodeVideoCommand(int argc, char** argv) {
  Options o;
  if (asksForHelp(argc, argv)) return usage(stdout);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--quality" && hasValue) {
      if (!parseInt(argv[++i], 1, 100, &o.quality)) return usage();
    } else if (a == "--motion" && hasValue) {
      if (!parseInt(argv[++i], 1, 100, &o.motion)) return usage();
    } else if (a == "--level" && hasValue) {
      if (!parseInt(argv[++i], 1, 8, &o.level)) return usage();
    } else if (a == "--mode" && hasValue) {
      if (!parseInt(argv[++i], 1, 6, &o.mode)) return usage();
    } else if (a == "--fps" && hasValue) {
      if (!parseInt(argv[++i], 1, 1000, &o.fps)) return usage();
    } else if (a == "--threads" && hasValue) {
      if (!parseInt(argv[++i], 0, 64, &o.threads)) return usage();
    } else if (a == "--prediction" && hasValue) {
      const std::string p = argv[++i];
      if (p != "source" && p != "reconstructed") return usage();
      o.prediction = p == "source" ? videoenc::kPredictFromSource : videoenc::kPredictFromReconstruction;
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else if (!o.input) {
      o.input = argv[i];
    } else if (!o.output) {
      o.output = argv[i];
    } else {
      return usage();
    }
  }
  if (!o.input || !o.output) return usage();

  FILE* in = std::fopen(o.input, "rb");
  if (!in) {
    std::fprintf(stderr, "m1codec: cannot open %s\n", o.input);
    return 1;
  }
  Y4mHeader header;
  std::string error;
  if (!readHeader(in, &header, &error)) {
    std::fprintf(stderr, "m1codec: %s: %s\n", o.input, error.c_str());
    std::fclose(in);
    return 1;
  }
  const int codedW = (header.width + 15) / 16 * 16, codedH = (header.height + 15) / 16 * 16;
  // The frame count to announce, from the file's size; a pipe announces none (the log grows).
  long announced = 0;
  const long headerEnd = std::ftell(in);
  if (headerEnd >= 0 && std::fseek(in, 0, SEEK_END) == 0) {
    const long frameBytes = 6L + static_cast<long>(header.width) * header.height +
                            2L * ((header.width + 1) / 2) * ((header.height + 1) / 2);
    const long end = std::ftell(in);
    if (end > headerEnd) announced = (end - headerEnd) / frameBytes;
    std::fseek(in, headerEnd, SEEK_SET);
  }

  // kReadAhead reads when a worker reads ahead (more than one thread), their planes had as
  // needed; else one read and its planes.
  const bool readAhead = o.threads != 1 && workersForSetting(o.threads) > 1;
  const int planeSets = readAhead ? kReadAhead : 1;
  std::uint8_t *y[kReadAhead] = {}, *cb[kReadAhead] = {}, *cr[kReadAhead] = {};
  bool planesHad =
      readAhead || videoenc::allocatePicturePlanes(static_cast<std::int16_t>(codedW),
                                                   static_cast<std::int16_t>(codedH), &y[0],
                                                   &cb[0], &cr[0]) == kOk;
  platform::WorkerPool* reader = nullptr;
  if (planesHad && readAhead && startWorkers(1, &reader) != kOk) planesHad = false;
  if (!planesHad) {
    std::fprintf(stderr, "m1codec: out of memory\n");
    for (int k = 0; k < kReadAhead; ++k) videoenc::freePicturePlanes(&y[k], &cb[k], &cr[k]);
    std::fclose(in);
    return 1;
  }
  std::string row(static_cast<std::size_t>(header.width), '\0');

  const platform::FileHandle out = platform::fileCreate(o.output);
  if (out == platform::kNoFile) {
    std::fprintf(stderr, "m1codec: cannot create %s\n", o.output);
    stopWorkers(reader);
    for (int k = 0; k < kReadAhead; ++k) videoenc::freePicturePlanes(&y[k], &cb[k], &cr[k]);
    std::fclose(in);
    return 1;
  }
  const int fps = o.fps ? o.fps : nearestRate(header.fps);
  const auto started = std::chrono::steady_clock::now();
  videoenc::VideoEncoder* encoder = nullptr;
  const auto frames32 = static_cast<std::int32_t>(announced > 32767 ? 32767 : announced);
  Status st = o.level || o.mode
                  ? videoenc::openVideoEncoderAtLevel(
                        out, static_cast<std::int16_t>(header.width), static_cast<std::int16_t>(header.height),
                        frames32, static_cast<std::int16_t>(o.level ? o.level : videoenc::qualityLevelFromSetting(static_cast<std::int16_t>(o.quality))),
                        static_cast<std::int16_t>(o.mode ? o.mode : videoenc::motionModeFromSetting(static_cast<std::int16_t>(o.motion))),
                        static_cast<std::int16_t>(fps), &encoder)
                  : videoenc::openVideoEncoder(out, static_cast<std::int16_t>(header.width),
                                               static_cast<std::int16_t>(header.height), frames32,
                                               static_cast<std::int16_t>(o.quality),
                                               static_cast<std::int16_t>(o.motion),
                                               static_cast<std::int16_t>(fps), &encoder);
  if (st == kOk) st = videoenc::setVideoPrediction(encoder, o.prediction);
  if (st == kOk) st = videoenc::setVideoThreads(encoder, o.threads);
  int exitCode = 0;
  int frames = 0;
  if (st != kOk) {
    std::fprintf(stderr, "m1codec: the encoder did not open (status %d)\n", st);
    exitCode = 1;
  } else {
    const int stride[3] = {codedW, codedW / 2, codedW / 2};
    const int rows[3] = {codedH, codedH / 2, codedH / 2};
    FrameRead reads[kReadAhead];
    for (int k = 0; k < planeSets; ++k)
      reads[k] = FrameRead{{runFrameRead, nullptr, 0, nullptr}, in, &header, {y[k], cb[k], cr[k]},
                           codedW, codedH, {y[k], cb[k], cr[k]}, stride, rows,
                           reinterpret_cast<std::uint8_t*>(row.data()), 0};
    int current = 0;
    // Frame n is read by read n % planeSets; the reads of frames up to the one after the
    // 32767th (whether there is more) are queued, none beyond.
    int queuedReads = 0;
    if (reader)
      for (; queuedReads < planeSets; ++queuedReads) {
        placeFrameRead(encoder, &reads[queuedReads], queuedReads, announced);
        platform::workerPoolSubmit(reader, &reads[queuedReads].work);
      }
    for (;;) {
      FrameRead& read = reads[current];
      if (reader) {
        platform::workerPoolWaitFor(reader, &read.work);
      } else {
        runFrameRead(&read.work);
      }
      const int r = read.result;
      if (r == 0) break;
      if (r == kOutOfMemory) {
        std::fprintf(stderr, "m1codec: out of memory\n");
        exitCode = 1;
        break;
      }
      if (r < 0) {
        std::fprintf(stderr, "m1codec: %s is cut short or damaged in frame %d; the %d frames before it are encoded\n",
                     o.input, frames, frames);
        exitCode = 1;
        break;
      }
      if (frames == 32767) {
        std::fprintf(stderr, "m1codec: only the first 32767 frames are encoded\n");
        break;
      }
      st = videoenc::encodeVideoFrame(encoder, static_cast<std::int16_t>(frames), read.planes[0],
                                      read.planes[1], read.planes[2]);
      if (st != kOk) {
        std::fprintf(stderr, "m1codec: encoding frame %d failed (status %d)\n", frames, st);
        exitCode = 1;
        break;
      }
      ++frames;
      if (reader) {
        // This read is free again: it takes the frame planeSets frames on.
        if (queuedReads <= 32767) {
          placeFrameRead(encoder, &read, queuedReads, announced);
          read.work = platform::WorkerJob{runFrameRead, nullptr, 0, nullptr};
          platform::workerPoolSubmit(reader, &read.work);
          ++queuedReads;
        }
        current = (current + 1) % planeSets;
      }  // else the one set of planes is read again
    }
    // The reads still under way write into the encoder's stores: they end before it closes.
    if (reader) platform::workerPoolWait(reader);
    if (readAhead)
      for (int k = 0; k < planeSets; ++k)
        videoenc::freePicturePlanes(&reads[k].own[0], &reads[k].own[1], &reads[k].own[2]);
    videoenc::PictureLogEntry* log = nullptr;
    std::int32_t entries = 0;
    videoenc::takePictureLog(encoder, &log, &entries);
    memFree(log);
    st = videoenc::closeVideoEncoder(encoder);
    if (st != kOk && exitCode == 0) {
      std::fprintf(stderr, "m1codec: closing the stream failed (status %d)\n", st);
      exitCode = 1;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const std::int32_t bytes = platform::fileSeek(out, 0, platform::SeekFrom::End);
  platform::fileClose(out);
  stopWorkers(reader);  // a read still under way finishes first
  std::fclose(in);
  for (int k = 0; k < kReadAhead; ++k) videoenc::freePicturePlanes(&y[k], &cb[k], &cr[k]);
  std::printf("frames %d bytes %d seconds %.3f\n", frames, bytes, seconds);
  return exitCode;
}
