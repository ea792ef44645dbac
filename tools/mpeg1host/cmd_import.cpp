// mpeg1host import: takes an MPEG-1 file's pictures and audio from the plug-in as a host's import
// does, picture by picture through op 1, and writes them as Y4M, BMP files and a WAVE file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tools/mpeg1host/cli.h"
#include "tools/mpeg1host/commands.h"

namespace {

const char kHelp[] =
    "usage: mpeg1host import IN.mpg [--y4m OUT.y4m] [--bmp DIR] [--audio OUT.wav] [--bits 8|16]\n"
    "                       [--picture N] [--crop L,T,R,B [--scale]] [--fps F]\n"
    "\n"
    "Imports an MPEG-1 file (system stream or elementary stream) through the plug-in.\n"
    "\n"
    "  --y4m OUT.y4m          the pictures as full-range BT.601 4:2:0 YUV4MPEG2\n"
    "  --bmp DIR              the pictures as 24-bit BMP files DIR/picture_00001.bmp, ...\n"
    "  --audio OUT.wav        the audio as a RIFF WAVE file\n"
    "  --bits 8|16            the audio's sample size (the answer to the plug-in's question,\n"
    "                         given through the request's profile, [MPEG-1 Import] SampleBits)\n"
    "  --picture N            only picture N (counting from 1)\n"
    "  --crop L,T,R,B         the inclusive rectangle of each picture (rows bottom-up)\n"
    "  --scale                with --crop: scale the whole picture to the rectangle's size\n"
    "  --fps F                the frame rate written into the Y4M header (default 25)\n"
    "  --plugin PATH          the plug-in library to load\n"
    "\n"
    "examples:\n"
    "  mpeg1host import clip.mpg --y4m clip.y4m --audio clip.wav\n"
    "  mpeg1host import clip.mpg --picture 7 --bmp stills/\n"
    "  mpeg1host import clip.mpg --audio clip.wav --bits 8\n";

// One picture from the row deliveries of the last op 1 call.
bool pictureFromRows(const hostkit::Host& host, hostkit::Bitmap& out) {
  if (host.rows.empty()) return false;
  const hostkit::RowDelivery& first = host.rows.front();
  out = hostkit::Bitmap{};
  out.width = first.pixelsPerRow;
  out.bitCount = first.bitCount;
  for (const hostkit::RowDelivery& d : host.rows) out.height += d.rowCount;
  const size_t stride = static_cast<size_t>(out.stride());
  const size_t own = static_cast<size_t>((out.width * out.bitCount + 7) / 8);
  out.rows.assign(stride * static_cast<size_t>(out.height), 0);
  size_t row = 0;
  for (const hostkit::RowDelivery& d : host.rows)
    for (int32_t r = 0; r < d.rowCount; ++r, ++row)
      std::memcpy(out.rows.data() + row * stride,
                  d.bytes.data() + static_cast<size_t>(r) * static_cast<size_t>(d.bytesPerRow), own);
  return out.height > 0 && out.width > 0;
}

std::string moduleMessages(const hostkit::Host& host) {
  std::string all;
  for (const std::string& m : host.messages) all += (all.empty() ? "" : "; ") + m;
  return all;
}

}  // namespace

int importCommand(int argc, char** argv) {
  cli::Args args(argc, argv);
  if (args.wantsHelp(kHelp)) return 0;
  const std::string* input = args.required(0, kHelp);
  if (!input) return 2;
  const std::string y4m = args.text("--y4m");
  const std::string bmp = args.text("--bmp");
  const std::string wav = args.text("--audio");
  const long bits = args.number("--bits", 16, 8, 16);
  const long only = args.number("--picture", 0, 1, 32767);
  const std::string crop = args.text("--crop");
  const bool scale = args.flag("--scale");
  const long fps = args.number("--fps", 25, 1, 1000);
  hostkit::Plugin plugin;
  if (!cli::loadPlugin(plugin, args, cli::programPath)) return 1;
  if (!args.finish("import")) return 2;
  if (args.failed()) return 2;
  if (bits != 8 && bits != 16) return cli::fail("--bits takes 8 or 16");
  int32_t cropRect[4] = {0, 0, 0, 0};
  if (!crop.empty() && std::sscanf(crop.c_str(), "%d,%d,%d,%d", &cropRect[0], &cropRect[1],
                                   &cropRect[2], &cropRect[3]) != 4)
    return cli::fail("--crop takes L,T,R,B");
  if (y4m.empty() && bmp.empty() && wav.empty())
    return cli::fail("nothing to write: give --y4m, --bmp or --audio");

  hostkit::Host host(plugin);
  // The sample-size answer reaches the plug-in the way a host's standing setting would: through
  // the request's profile file.
  std::string profile;
  if (!wav.empty()) {
    profile = (std::filesystem::temp_directory_path() /
               ("mpeg1host-import-" + std::to_string(std::rand()) + ".ini")).string();
    FILE* f = std::fopen(profile.c_str(), "w");
    if (!f) return cli::fail("cannot write " + profile);
    std::fprintf(f, "[MPEG-1 Import]\nSampleBits=%ld\n", bits);
    std::fclose(f);
  }
  struct RemoveProfile {
    std::string path;
    ~RemoveProfile() {
      if (!path.empty()) std::remove(path.c_str());
    }
  } removeProfile{profile};

  // Op 3: what the file holds.
  // The request is renewed by reset(): always reach it through the host.
  auto req = [&host]() -> HostRequest& { return host.request(); };
  req().fileName = input->c_str();
  if (!host.call(OP_DESCRIBE)) return cli::fail("cannot import " + *input + ": " + moduleMessages(host));
  const int32_t pictures = req().frameCount;
  const bool hasAudio = (req().flags & REQ_HAS_AUDIO) != 0;
  std::free(req().colourTable);
  if (!wav.empty() && !hasAudio) return cli::fail(*input + " has no audio");
  if ((!y4m.empty() || !bmp.empty()) && pictures <= 0) return cli::fail(*input + " has no pictures");

  host.audioOutputName = wav;
  if (pictures <= 0) {
    // Audio alone: the whole-file import, which has no pictures to hand over here.
    host.reset();
    HostRequest& a = host.request();
    a.fileName = input->c_str();
    a.profileName = profile.c_str();
    a.callTable = host.callbacks();
    a.flags = REQ_IMPORT_AUDIO;
    host.useRowSink(true);
    if (!host.call(OP_IMPORT) || !host.lastCall("audioSummary"))
      return cli::fail("cannot import the audio of " + *input + ": " + moduleMessages(host));
    return 0;
  }

  FILE* y4mFile = nullptr;
  if (!y4m.empty()) {
    y4mFile = std::fopen(y4m.c_str(), "wb");
    if (!y4mFile) return cli::fail("cannot write " + y4m);
  }
  if (!bmp.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(bmp, ec);
  }

  host.reset();
  req().fileName = input->c_str();
  req().profileName = profile.empty() ? nullptr : profile.c_str();
  req().flags = REQ_PICTURE_BY_PICTURE | (scale ? REQ_SCALE : 0) | (wav.empty() ? 0 : REQ_IMPORT_AUDIO);
  req().cropLeft = cropRect[0];
  req().cropTop = cropRect[1];
  req().cropRight = cropRect[2];
  req().cropBottom = cropRect[3];
  host.useRowSink(true);

  const int32_t firstPicture = only > 0 ? static_cast<int32_t>(only) : 1;
  const int32_t lastPicture = only > 0 ? static_cast<int32_t>(only) : pictures;
  if (firstPicture > pictures) return cli::fail(*input + " has only " + std::to_string(pictures) + " pictures");
  cli::Progress progress("import", lastPicture - firstPicture + 1);
  int status = 0;
  bool wroteHeader = false;
  for (int32_t n = (only > 1 ? 1 : firstPicture); n <= lastPicture; ++n) {
    if (only > 1 && n == 1) {
      // Open the reader with picture 1, then fetch the picture asked for with op 3, which op 1
      // then hands over without decoding it again.
      req().frameNumber = 1;
      if (!host.call(OP_IMPORT)) { status = 1; break; }
      req().frameNumber = static_cast<int32_t>(only);
      if (!host.call(OP_DESCRIBE)) { status = 1; break; }
      std::free(req().colourTable);
      req().colourTable = nullptr;
      n = static_cast<int32_t>(only);
    }
    host.rows.clear();
    req().frameNumber = n;
    if (!host.call(OP_IMPORT)) {
      status = 1;
      break;
    }
    hostkit::Bitmap picture;
    if (!pictureFromRows(host, picture)) continue;
    if (y4mFile) {
      if (!wroteHeader)
        wroteHeader = hostkit::writeY4mHeader(y4mFile, picture.width, picture.height,
                                              static_cast<int32_t>(fps), 1);
      hostkit::writeY4mFrame(y4mFile, picture);
    }
    if (!bmp.empty()) {
      char name[32];
      std::snprintf(name, sizeof name, "picture_%05d.bmp", n);
      std::string error;
      if (!hostkit::writeBmp((std::filesystem::path(bmp) / name).string(), picture, error)) {
        status = cli::fail(error);
        break;
      }
    }
    progress.update(n - firstPicture + 1);
  }
  progress.finish();
  host.call(OP_IMPORT_CLOSE);
  if (y4mFile) std::fclose(y4mFile);
  if (req().audioSource) {
    std::free(req().audioSource);
    req().audioSource = nullptr;
  } else if (!wav.empty()) {
    return cli::fail("the audio of " + *input + " could not be imported: " + moduleMessages(host));
  }
  if (status != 0 && host.messages.empty()) return cli::fail("the import of " + *input + " failed");
  if (status != 0) return cli::fail("the import of " + *input + " stopped: " + moduleMessages(host));
  return 0;
}
