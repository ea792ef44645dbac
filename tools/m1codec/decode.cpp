// m1codec decode: the import reader alone. Opens the file, reads every picture (and with --wav
// every audio frame) in order, and optionally writes them out; reports counts and speed.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decoder/reader.h"
#include "platform/platform.h"
#include "tools/m1codec/commands.h"

using namespace mpeg1::decoder;

namespace {

// Bottom-up 24-bit rows to full-range BT.601 4:2:0, the module's own colour space.
void writeY4mFrame(std::FILE* out, const std::uint8_t* bits, int width, int height) {
  const int stride = ((width * 24 + 31) / 32) * 4;
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  std::vector<std::uint8_t> y(static_cast<std::size_t>(width) * height);
  std::vector<double> cbSum(static_cast<std::size_t>(cw) * ch), crSum(cbSum.size());
  std::vector<int> count(cbSum.size());
  for (int r = 0; r < height; ++r) {
    const std::uint8_t* row = bits + static_cast<std::ptrdiff_t>(height - 1 - r) * stride;
    for (int c = 0; c < width; ++c) {
      double b = row[3 * c], g = row[3 * c + 1], red = row[3 * c + 2];
      double luma = 0.299 * red + 0.587 * g + 0.114 * b;
      y[static_cast<std::size_t>(r) * width + c] =
          static_cast<std::uint8_t>(std::lround(luma < 0 ? 0 : luma > 255 ? 255 : luma));
      std::size_t k = static_cast<std::size_t>(r / 2) * cw + c / 2;
      cbSum[k] += 128 + (b - luma) / 1.772;
      crSum[k] += 128 + (red - luma) / 1.402;
      ++count[k];
    }
  }
  std::vector<std::uint8_t> cb(cbSum.size()), cr(cbSum.size());
  for (std::size_t k = 0; k < cb.size(); ++k) {
    auto clip = [](double v) {
      long q = std::lround(v);
      return static_cast<std::uint8_t>(q < 0 ? 0 : q > 255 ? 255 : q);
    };
    cb[k] = clip(cbSum[k] / count[k]);
    cr[k] = clip(crSum[k] / count[k]);
  }
  std::fputs("FRAME\n", out);
  std::fwrite(y.data(), 1, y.size(), out);
  std::fwrite(cb.data(), 1, cb.size(), out);
  std::fwrite(cr.data(), 1, cr.size(), out);
}

void putLe(std::FILE* f, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) std::fputc(static_cast<int>((v >> (8 * i)) & 255), f);
}

}  // namespace

int decodeCommand(int argc, char** argv) {
  const char* input = nullptr;
  const char* y4mPath = nullptr;
  const char* wavPath = nullptr;
  bool standard = false;
  int threads = 1;  // 1: no conversion thread; 2 or more: one; 0: one on more than one processor
  if (asksForHelp(argc, argv)) {
    std::printf("usage: m1codec decode IN.mpg [--y4m OUT.y4m] [--wav OUT.wav]"
                " [--reconstruction fast|standard] [--threads N]\n");
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--y4m") && i + 1 < argc) {
      y4mPath = argv[++i];
    } else if (!std::strcmp(argv[i], "--wav") && i + 1 < argc) {
      wavPath = argv[++i];
    } else if (!std::strcmp(argv[i], "--reconstruction") && i + 1 < argc &&
               (!std::strcmp(argv[i + 1], "fast") || !std::strcmp(argv[i + 1], "standard"))) {
      standard = !std::strcmp(argv[++i], "standard");
    } else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) {
      char* end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      if (*end || n < 0 || n > 64) {
        std::fprintf(stderr, "m1codec: --threads takes 0 to 64\n");
        return 2;
      }
      threads = static_cast<int>(n);
    } else if (argv[i][0] != '-' && !input) {
      input = argv[i];
    } else {
      std::fprintf(stderr, "usage: m1codec decode IN.mpg [--y4m OUT.y4m] [--wav OUT.wav]"
                           " [--reconstruction fast|standard] [--threads N]\n");
      return 2;
    }
  }
  if (!input) {
    std::fprintf(stderr, "usage: m1codec decode IN.mpg [--y4m OUT.y4m] [--wav OUT.wav]"
                         " [--reconstruction fast|standard] [--threads N]\n");
    return 2;
  }

  auto start = std::chrono::steady_clock::now();
  MpegReader reader{};
  reader.reconstruction = standard ? kReconstructionStandard : kReconstructionFast;
  if (threads == 0) threads = mpeg1::platform::processorCount() > 1 ? 2 : 1;
  reader.threads = static_cast<std::int16_t>(threads);
  ReaderFileInfo info{};
  if (!readerOpen(&reader, input, &info)) return 1;

  int pictures = 0;
  if (info.streams & 1) {
    ReaderStreamInfo stream{};
    readerStreamInfo(&reader, 0, &stream);
    std::FILE* y4m = nullptr;
    if (y4mPath) {
      y4m = std::fopen(y4mPath, "wb");
      if (!y4m) {
        std::fprintf(stderr, "m1codec: cannot create %s\n", y4mPath);
        readerClose(&reader);
        return 1;
      }
      // The rate the stream declares, exactly (24000:1001 rather than 23976:1000).
      std::fprintf(y4m, "YUV4MPEG2 W%d H%d F%d:%d Ip A1:1 C420jpeg XCOLORRANGE=FULL\n",
                   reader.video.width, reader.video.height, reader.details.rateNumerator,
                   reader.details.rateDenominator);
    }
    for (std::uint32_t n = 0; n < stream.unitCount; ++n) {
      ReaderData data{};
      if (!readerRead(&reader, 0, static_cast<std::int32_t>(n), &data)) break;
      auto* picture = static_cast<DecodedPicture*>(data.data);
      if (y4m)
        writeY4mFrame(y4m, static_cast<const std::uint8_t*>(picture->bits), reader.video.width,
                      reader.video.height);
      readerFreeData(&reader, 0, &data);
      ++pictures;
    }
    readerEndStream(&reader, 0);
    if (y4m) std::fclose(y4m);
  }

  int frames = 0;
  if (wavPath && (info.streams & 2)) {
    ReaderStreamInfo stream{};
    readerStreamInfo(&reader, 1, &stream);
    std::FILE* wav = std::fopen(wavPath, "wb");
    if (!wav) {
      std::fprintf(stderr, "m1codec: cannot create %s\n", wavPath);
      readerClose(&reader);
      return 1;
    }
    // Each frame's PCM goes to the file as it is decoded, so memory does not grow with the
    // length; the two sizes in the header are put in at the end. A buffer of some frames keeps
    // the writes to the system few (a frame is larger than stdio's own buffer). Given as storage:
    // without it the C library may keep its own size and write every frame through at once.
    std::vector<char> wavBuffer(std::size_t{1} << 16);
    std::setvbuf(wav, wavBuffer.data(), _IOFBF, wavBuffer.size());
    PcmFormat format{};
    std::uint32_t dataBytes = 0;
    bool ok = true;
    auto writeHeader = [&](std::uint32_t bytes) {
      putLe(wav, 0x46464952, 4);  // "RIFF"
      putLe(wav, 4 + 8 + 18 + 8 + bytes, 4);
      putLe(wav, 0x45564157, 4);  // "WAVE"
      putLe(wav, 0x20746D66, 4);  // "fmt "
      putLe(wav, 18, 4);
      std::fwrite(&format, 1, 18, wav);
      putLe(wav, 0x61746164, 4);  // "data"
      putLe(wav, bytes, 4);
    };
    for (std::uint32_t i = 0; i < stream.unitCount && ok; ++i) {
      ReaderData data{};
      if (!readerRead(&reader, 1, static_cast<std::int32_t>(i), &data)) break;
      auto* audio = static_cast<DecodedAudio*>(data.data);
      if (i == 0) {
        format = *audio->format;
        writeHeader(0);
      }
      const auto bytes = static_cast<std::size_t>(audio->byteCount);
      ok = std::fwrite(audio->samples, 1, bytes, wav) == bytes;
      dataBytes += static_cast<std::uint32_t>(audio->byteCount);
      readerFreeData(&reader, 1, &data);
      ++frames;
    }
    readerEndStream(&reader, 1);
    if (frames == 0) writeHeader(0);
    if (ok && frames > 0) {
      ok = std::fseek(wav, 0, SEEK_SET) == 0;
      if (ok) writeHeader(dataBytes);
    }
    ok = std::ferror(wav) == 0 && ok;
    if (std::fclose(wav) != 0 || !ok) {
      std::fprintf(stderr, "m1codec: cannot write %s\n", wavPath);
      readerClose(&reader);
      return 1;
    }
  }
  readerClose(&reader);

  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "%d pictures, %d audio frames, %.3f s, %.1f pictures/s\n", pictures,
               frames, seconds, seconds > 0 ? pictures / seconds : 0.0);
  return 0;
}
