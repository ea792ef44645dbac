// mpeg1host demo: the embedded default. Makes a ten-second clip (a moving, textured scene with a
// caption strip and a tone sweep), exports it through the plug-in as a system stream, imports it
// back picture by picture with its audio, writes a contact sheet, and reports what it measured.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/mpeg1host/cli.h"
#include "tools/mpeg1host/commands.h"
#include "tools/mpeg1host/export_job.h"

namespace fs = std::filesystem;

namespace {

const char kHelp[] =
    "usage: mpeg1host demo [DIR]\n"
    "\n"
    "Makes a 10-second 352x240 clip at 24 frames per second with a tone sweep, exports it through\n"
    "the plug-in as an MPEG-1 system stream, imports it back (pictures and audio), writes a contact\n"
    "sheet of every 24th imported picture, and reports sizes, bit rates, speeds, the luma PSNR of\n"
    "the round trip and the audio SNR. Files land in DIR (default: mpeg1-demo).\n"
    "\n"
    "example:\n"
    "  mpeg1host demo /tmp/demo\n";

// kFrames / kFps has to equal kSeconds (240 / 24 = 10), because the tone's length and the reported
// bit rates use kSeconds. The help text repeats these figures.
constexpr int kWidth = 352, kHeight = 240, kFrames = 240, kFps = 24;
constexpr double kSeconds = 10.0;

double lumaOf(const uint8_t* bgr) { return 0.299 * bgr[2] + 0.587 * bgr[1] + 0.114 * bgr[0]; }

// Mean squared luma error of two bottom-up 24-bit pictures of one size.
double lumaMse(const hostkit::Bitmap& a, const uint8_t* b, int32_t bStride) {
  double sum = 0.0;
  for (int y = 0; y < a.height; ++y) {
    const uint8_t* pa = a.rows.data() + static_cast<size_t>(y) * a.stride();
    // The second picture brings its own stride, so the two may differ in row padding. Both are
    // bottom-up, so equal y means the same row.
    const uint8_t* pb = b + static_cast<size_t>(y) * bStride;
    for (int x = 0; x < a.width; ++x) {
      double d = lumaOf(pa + 3 * x) - lumaOf(pb + 3 * x);
      sum += d * d;
    }
  }
  return sum / (static_cast<double>(a.width) * a.height);
}

// The limit of 99 dB avoids dividing by zero for equal pictures. A mean squared error of 1 gives
// about 48.1 dB.
double psnr(double mse) { return mse <= 1e-10 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse); }

// Reads the whole file, then walks its chunks until "data". The "fmt " chunk has to come first,
// because bits stays 0 until then and the data is refused. On false, channels and rate may already
// have been changed.
bool readWave16(const std::string& path, std::vector<int16_t>& samples, int& channels, int& rate) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<uint8_t> d;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) d.insert(d.end(), buf, buf + n);
  std::fclose(f);
  if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) || std::memcmp(d.data() + 8, "WAVE", 4)) return false;
  size_t pos = 12;
  int bits = 0;
  while (pos + 8 <= d.size()) {
    // The top byte is widened to unsigned before the shift; as an int, a value of 128 or more
    // would run into the sign bit.
    uint32_t size = d[pos + 4] | d[pos + 5] << 8 | d[pos + 6] << 16 | static_cast<uint32_t>(d[pos + 7]) << 24;
    const uint8_t* body = d.data() + pos + 8;
    // A size beyond the end of the file is cut to the bytes present, so a truncated file still
    // yields its samples and nothing is read past the buffer.
    if (size > d.size() - pos - 8) size = static_cast<uint32_t>(d.size() - pos - 8);
    if (!std::memcmp(d.data() + pos, "fmt ", 4) && size >= 16) {
      channels = body[2] | body[3] << 8;
      rate = static_cast<int>(body[4] | body[5] << 8 | body[6] << 16 | static_cast<uint32_t>(body[7]) << 24);
      bits = body[14] | body[15] << 8;
    } else if (!std::memcmp(d.data() + pos, "data", 4)) {
      if (bits != 16 || channels < 1) return false;
      samples.resize(size / 2);
      for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(body[2 * i] | body[2 * i + 1] << 8);
      return true;
    }
    // Chunks are padded to an even length: a body of 5 bytes moves the position by 8 + 5 + 1 = 14.
    pos += 8 + size + (size & 1);
  }
  return false;
}

// The SNR of `decoded` against `original` (interleaved, same channel count), after finding the
// codec's delay by the least error over a window of plausible delays.
double audioSnr(const std::vector<int16_t>& original, const std::vector<int16_t>& decoded, int channels,
                int& delayOut) {
  // Counts frames, one sample for each channel, in the shorter recording.
  const size_t frames = std::min(original.size(), decoded.size()) / static_cast<size_t>(channels);
  // Too short to measure. delayOut is not set here, so the caller has to initialise it.
  if (frames < 8192) return 0.0;
  // Leaves out 4096 frames at each end. The last index is below frames - 4096, so adding a delay
  // of up to 2000 still stays inside `decoded`.
  const size_t start = 4096, length = frames - 8192;
  double best = -1.0, bestSignal = 1.0;
  int bestDelay = 0;
  for (int delay = 0; delay <= 2000; ++delay) {
    double err = 0.0, sig = 0.0;
    // Using every seventh frame cuts the work of the 2001 trials to about a seventh.
    for (size_t i = start; i < start + length; i += 7) {
      for (int c = 0; c < channels; ++c) {
        double o = original[i * channels + c];
        double e = decoded[(i + delay) * channels + c] - o;
        err += e * e;
        sig += o * o;
      }
    }
    // A negative best means no trial yet. The strict comparison keeps the smallest delay on a tie,
    // and the signal is kept with it because both sums must cover the same frames.
    if (best < 0 || err < best) {
      best = err;
      bestSignal = sig;
      bestDelay = delay;
    }
  }
  delayOut = bestDelay;
  return best <= 0 ? 99.0 : 10.0 * std::log10(bestSignal / best);
}

// Gives -1 for a file that is missing or cannot be read, so callers test for a size above zero.
long long fileSize(const std::string& p) {
  std::error_code ec;
  auto s = fs::file_size(p, ec);
  return ec ? -1 : static_cast<long long>(s);
}

}  // namespace

int demoCommand(int argc, char** argv) {
  cli::Args args(argc, argv);
  if (args.wantsHelp(kHelp)) return 0;
  cli::Common common;
  if (!cli::commonOptions(args, common)) return cli::kExitUsage;
  const std::string* dirArg = args.positional(0);
  std::string dir = dirArg ? *dirArg : "mpeg1-demo";
  hostkit::Plugin plugin;
  // Has to come before finish(), since it takes the --plugin option.
  if (!cli::loadPlugin(plugin, args, cli::programPath)) return 1;
  // The folder is made only after this check, so a mistyped option leaves nothing on disk.
  if (!args.finish("demo")) return 2;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return cli::fail("cannot make the folder " + dir + ": " + ec.message());

  // 1. The clip and its export.
  const std::string mpg = (fs::path(dir) / "demo.mpg").string();
  const std::string wav = (fs::path(dir) / "demo-source.wav").string();
  if (!hostkit::writeToneWave(wav, kSeconds)) return cli::fail("cannot write " + wav);
  ExportJob job;
  job.output = mpg;
  job.patternWidth = kWidth;
  job.patternHeight = kHeight;
  job.patternFrames = kFrames;
  job.rateNum = kFps;
  job.rateDen = 1;
  job.audio = wav;
  // The video stream is kept beside the system stream so that its size can be reported at the end.
  job.keepVideo = true;
  job.videoOutput = withExtension(mpg, ".m1v");
  // The demo's folder holds its own files: a second run replaces them.
  job.overwrite = true;
  job.progress = true;
  ExportResult exported;
  std::printf("exporting %d frames of %dx%d at %d frames/s with %.0f s of audio...\n", kFrames, kWidth,
              kHeight, kFps, kSeconds);
  if (!runExport(plugin, job, exported)) return cli::fail("export failed: " + exported.error);
  // Checks the file itself as well, since everything below reads it.
  if (fileSize(mpg) <= 0) return cli::fail("the export wrote no system stream");

  // 2. Import it back, picture by picture, with the audio.
  const std::string importedWav = (fs::path(dir) / "demo-imported.wav").string();
  hostkit::Host host(plugin);
  HostRequest& r = host.request();
  // The request holds only a pointer into mpg, so that string has to stay unchanged while the host
  // is used.
  r.fileName = mpg.c_str();
  if (!host.call(OP_DESCRIBE)) return cli::fail("the plug-in cannot describe " + mpg);
  // The picture count and the audio flag are saved now, because the same request serves the
  // imports and its flags are overwritten below.
  const int pictures = r.frameCount;
  const bool hasAudio = (r.flags & REQ_HAS_AUDIO) != 0;
  std::free(r.colourTable);  // the describe's colour table is the host's to free
  // Cleared so that later calls on this request do not meet the freed pointer.
  r.colourTable = nullptr;
  host.useRowSink(true);
  host.audioOutputName = importedWav;
  // Replaces the flags the describe left; audio is asked for only when the stream has some.
  r.flags = REQ_PICTURE_BY_PICTURE | (hasAudio ? static_cast<uint32_t>(REQ_IMPORT_AUDIO) : 0u);
  cli::Progress progress("import", pictures);
  auto t0 = std::chrono::steady_clock::now();
  double mseSum = 0.0, worst = 99.0;
  int compared = 0;
  std::vector<hostkit::Bitmap> sheet;
  for (int n = 1; n <= pictures; ++n) {
    // Without this, an import that delivered nothing would pass the test below with the previous
    // picture's rows.
    host.rows.clear();
    r.frameNumber = n;
    if (!host.call(OP_IMPORT)) return cli::fail("importing picture " + std::to_string(n) + " failed");
    if (host.rows.empty()) return cli::fail("picture " + std::to_string(n) + " delivered no rows");
    const hostkit::RowDelivery& d = host.rows.back();
    // The comparison and the contact sheet index the rows by kWidth and kHeight, so another size
    // would read out of bounds.
    if (d.pixelsPerRow != kWidth || d.rowCount != kHeight || d.bitCount != 24)
      return cli::fail("picture " + std::to_string(n) + " has an unexpected size");
    // The stream may hold more pictures than were exported; only those with a source are compared.
    // Imported pictures count from 1 and pattern frames from 0.
    if (n <= kFrames) {
      hostkit::Bitmap source = hostkit::patternFrame(kWidth, kHeight, n - 1);
      double mse = lumaMse(source, d.bytes.data(), d.bytesPerRow);
      mseSum += mse;
      worst = std::min(worst, psnr(mse));
      ++compared;
    }
    // Picks pictures 1, 25, 49 and so on, which makes 10 out of 240. The rows are copied because
    // the host's are cleared for the next picture.
    if ((n - 1) % 24 == 0) {
      hostkit::Bitmap b;
      b.width = kWidth;
      b.height = kHeight;
      b.rows = d.bytes;
      sheet.push_back(std::move(b));
    }
    progress.update(n);
  }
  host.call(OP_IMPORT_CLOSE);
  std::free(r.audioSource);  // the audio summary the import left is the host's
  r.audioSource = nullptr;
  progress.finish();
  // The time spans the whole loop, so drawing and comparing the source pictures counts too.
  const double importSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  // 3. The contact sheet: the sampled pictures at half size, five to a row.
  const int cols = 5, thumbW = kWidth / 2, thumbH = kHeight / 2;
  // Rounds up: 10 pictures fill 2 rows, 11 need 3.
  const int rowsOfThumbs = static_cast<int>((sheet.size() + cols - 1) / cols);
  hostkit::Bitmap contact;
  contact.width = cols * thumbW;
  contact.height = std::max(1, rowsOfThumbs) * thumbH;
  // Grey fills the cells that no picture covers. With no pictures, the sheet still has one row of
  // thumbs.
  contact.rows.assign(static_cast<size_t>(contact.stride()) * contact.height, 32);
  for (size_t i = 0; i < sheet.size(); ++i) {
    const int cx = static_cast<int>(i % cols) * thumbW;
    const int cy = static_cast<int>(i / cols) * thumbH;  // from the top
    // Rows are rounded up to a multiple of 4 bytes; 352 pixels take 1056 bytes, which needs no
    // padding.
    const int32_t srcStride = ((kWidth * 24 + 31) / 32) * 4;
    for (int y = 0; y < thumbH; ++y) {
      // Bottom-up rows: top row y of the thumb is row height-1-y of the bitmap.
      const uint8_t* src = sheet[i].rows.data() + static_cast<size_t>(kHeight - 1 - 2 * y) * srcStride;
      // cy + y counts from the top, so it is turned round for the bottom-up sheet: the top row
      // goes to row height - 1.
      uint8_t* dst = contact.rows.data() + static_cast<size_t>(contact.height - 1 - (cy + y)) * contact.stride();
      // Six bytes are two pixels, so every second pixel is copied, as every second row is above,
      // without averaging.
      for (int x = 0; x < thumbW; ++x) std::memcpy(dst + 3 * (cx + x), src + 6 * x, 3);
    }
  }
  const std::string sheetPath = (fs::path(dir) / "contact-sheet.bmp").string();
  std::string error;
  if (!hostkit::writeBmp(sheetPath, contact, error)) return cli::fail(error);

  // 4. What it measured.
  const long long mpgBytes = fileSize(mpg), m1vBytes = fileSize(withExtension(mpg, ".m1v"));
  std::printf("\nsystem stream  %s  %lld bytes, %.0f kbit/s\n", mpg.c_str(), mpgBytes,
              mpgBytes * 8.0 / kSeconds / 1000.0);
  if (m1vBytes > 0)
    std::printf("video stream   %s  %lld bytes, %.0f kbit/s\n", withExtension(mpg, ".m1v").c_str(), m1vBytes,
                m1vBytes * 8.0 / kSeconds / 1000.0);
  // The lower limit on the seconds keeps a time of zero from dividing.
  std::printf("export         %d frames in %.2f s (%.1f frames/s, %.1fx real time)\n", exported.frames,
              exported.seconds, exported.frames / std::max(exported.seconds, 1e-6),
              kSeconds / std::max(exported.seconds, 1e-6));
  std::printf("import         %d pictures in %.2f s (%.1f pictures/s)\n", pictures, importSeconds,
              pictures / std::max(importSeconds, 1e-6));
  // The mean is the PSNR of the averaged error, not the average of the pictures' PSNRs, so one bad
  // picture lowers it more.
  if (compared > 0)
    std::printf("luma PSNR      %.2f dB mean, %.2f dB worst picture\n", psnr(mseSum / compared), worst);
  std::vector<int16_t> original, decoded;
  int oc = 0, orate = 0, dc = 0, drate = 0;
  // Both files must agree in channels and rate, because audioSnr() compares interleaved samples
  // index by index. Any failure in this chain leads to the "not imported" line.
  if (hasAudio && readWave16(wav, original, oc, orate) && readWave16(importedWav, decoded, dc, drate) &&
      oc == dc && orate == drate) {
    // Stays 0 when the recording is too short for audioSnr() to search.
    int delay = 0;
    double snr = audioSnr(original, decoded, oc, delay);
    std::printf("audio SNR      %.1f dB (%d Hz, %d channels, codec delay %d samples)\n", snr, drate, dc, delay);
    std::printf("audio          %s\n", importedWav.c_str());
  } else {
    std::printf("audio          not imported\n");
  }
  std::printf("contact sheet  %s (%zu pictures)\n", sheetPath.c_str(), sheet.size());
  return 0;
}
