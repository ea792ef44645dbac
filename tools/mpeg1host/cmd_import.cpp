// mpeg1host import: takes an MPEG-1 file's pictures and audio from the plug-in as a host's import
// does, picture by picture through op 1, and writes them as Y4M, BMP files and a WAVE file.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "tools/hostkit/picture_import.h"
#include "tools/mpeg1host/cli.h"
#include "tools/mpeg1host/commands.h"

namespace {

// Reads pictures and audio out of an MPEG-1 file through the plug-in and writes them as Y4M, BMP
// and WAVE files. The command describes the file twice, once for its size and counts and once for
// the exact media record, then checks crop, picture numbers and output names against those
// figures. After that it either runs a whole-file import, for a file with audio and no pictures,
// or reads one picture at a time. ImportOutputs tracks what has been written, so that each later
// exit either commits the results or discards them. The host's request is shared by all these
// calls and is filled again after each reset.
const char kHelp[] =
    "usage: mpeg1host import IN.mpg [--y4m OUT.y4m] [--bmp DIR] [--audio OUT.wav] [--bits 8|16]\n"
    "                       [--picture N[,M...] | --pictures A-B] [--crop L,T,R,B [--scale]]\n"
    "                       [--fps F] [--reconstruction fast|standard] [--threads N]\n"
    "\n"
    "Imports an MPEG-1 file (system stream or elementary stream) through the plug-in.\n"
    "\n"
    "  --y4m OUT.y4m          the pictures as full-range BT.601 4:2:0 YUV4MPEG2; - for stdout\n"
    "  --bmp DIR              the pictures as 24-bit BMP files DIR/picture_00001.bmp, ...\n"
    "  --audio OUT.wav        the audio as a RIFF WAVE file\n"
    "  --bits 8|16            the audio's sample size (the answer to the plug-in's question,\n"
    "                         given through the request's profile, [MPEG-1 Import] SampleBits)\n"
    "  --picture N[,M...]     only these pictures (counting from 1), read in the order given\n"
    "  --pictures A-B         the pictures A to B (B before A reads them backwards)\n"
    "  --crop L,T,R,B         the inclusive rectangle of each picture, in pixels counted from\n"
    "                         the top left corner (0,0); it must lie inside the picture\n"
    "  --scale                with --crop: scale the whole picture to the rectangle's size\n"
    "  --fps F                the frame rate written into the Y4M header: N, N/D or a decimal\n"
    "                         (default: the rate the stream declares, such as 24000/1001)\n"
    "  --reconstruction R     fast (default) or standard: the decoder's arithmetic, through the\n"
    "                         request's profile, [MPEG-1 Import] Reconstruction\n"
    "  --threads N            1 (the plug-in's default): pictures converted on the host's\n"
    "                         thread; 2 or more: a thread of the plug-in converts each while\n"
    "                         the next decodes; 0: so on more than one processor (the same\n"
    "                         pictures), through [MPEG-1 Import] Threads\n"
    "  --plugin PATH          the plug-in library to load\n"
    "  -y, --overwrite        replace existing outputs\n"
    "  -n, --no-overwrite     never replace them (the default; on a terminal you are asked)\n"
    "  -q, --quiet            print errors only\n"
    "  -v, --verbose          tell each step on standard error\n"
    "\n"
    "The exit status is 0 when every output was written whole, 1 when the import failed (its\n"
    "partial outputs are removed), 2 for a usage error, 130 after Ctrl-C and 143 after SIGTERM.\n"
    "A file without audio asked for --audio still gets the pictures asked for, and status 1.\n"
    "\n"
    "examples:\n"
    "  mpeg1host import clip.mpg --y4m clip.y4m --audio clip.wav\n"
    "  mpeg1host import clip.mpg --picture 7 --bmp stills/\n"
    "  mpeg1host import clip.mpg --picture 900,12,450 --bmp stills/\n"
    "  mpeg1host import clip.mpg --pictures 300-200 --y4m back.y4m\n"
    "  mpeg1host import clip.mpg --audio clip.wav --bits 8\n"
    "  mpeg1host import clip.mpg --y4m - | ffplay -\n";

// The pictures --picture and --pictures name, in reading order; empty when they name none.
// False with `error` set when the text is not a list of numbers 1..32,767 or a range of them.
bool pictureList(const std::string& list, const std::string& range, std::vector<int32_t>& out,
                 std::string& error) {
  out.clear();
  // Five digits at most keep atoi within range, since 99999 is the largest value it can meet.
  // Allowing digits alone also refuses signs, blanks and empty pieces; 00000 passes the text test
  // and fails the range test.
  auto number = [](const std::string& text, int32_t& n) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
      return false;
    n = std::atoi(text.c_str());
    return n >= 1 && n <= 32767;
  };
  if (!list.empty() && !range.empty()) {
    error = "give either --picture or --pictures";
    return false;
  }
  if (!range.empty()) {
    const std::string::size_type dash = range.find('-');
    // The text is split at the first dash: in 300-200 the halves are 300 and 200. With -5 the
    // first half is empty, and with 1-2-3 the second half is 2-3, so both are refused.
    int32_t a = 0, b = 0;
    if (dash == std::string::npos || !number(range.substr(0, dash), a) ||
        !number(range.substr(dash + 1), b)) {
      error = "--pictures takes A-B, two picture numbers from 1 to 32767, not '" + range + "'";
      return false;
    }
    // The end test stands after the push, so both ends are included and equal ends give one
    // picture: 3-1 gives 3, 2, 1 and 5-5 gives 5.
    for (int32_t n = a;; n += a <= b ? 1 : -1) {
      out.push_back(n);
      if (n == b) break;
    }
    return true;
  }
  // The loop also runs when at equals the size, which is how a trailing comma is caught: for 7,
  // the second piece starts at 2, is empty and is refused. For a plain 7 at becomes 2, past the
  // size of 1, and the loop ends.
  for (std::string::size_type at = 0; !list.empty() && at <= list.size();) {
    std::string::size_type comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    int32_t n = 0;
    if (!number(list.substr(at, comma - at), n)) {
      error = "--picture takes N or N,M,... with picture numbers from 1 to 32767, not '" + list + "'";
      return false;
    }
    out.push_back(n);
    at = comma + 1;
  }
  return true;
}

// A frame rate as N, N/D, N:D or a decimal (29.97), reduced to a fraction; false for anything
// else, or a rate that is not positive.
bool parseRate(const std::string& text, int32_t& numerator, int32_t& denominator) {
  long long n = 0, d = 1;
  char sep = 0, extra = 0;
  // Exactly three conversions mean number, separator, number and nothing after them; a trailing
  // character would make four. The branch is empty because n and d are already set. 29.97 also
  // converts three parts, but its separator is a dot, so it goes on to the decimal branch.
  if (std::sscanf(text.c_str(), "%lld%c%lld%c", &n, &sep, &d, &extra) == 3 && (sep == '/' || sep == ':')) {
  } else if (text.find('.') != std::string::npos) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The negated test refuses NaN along with zero and negative values. The upper limit keeps v
    // times 1001 near one thousand million at most, which fits the 32-bit numerator below.
    if (!end || *end != 0 || !(v > 0) || v > 1e6) return false;
    // A decimal of the fractional rates names its exact fraction; others keep three decimals.
    for (long long den : {1001LL}) {
      // For 29.97 the product is 29999.97, rounded to 30000, a whole thousand, and 30000/1001 lies
      // well within 0.0006 of 29.97, so that fraction is taken. For 25.0 the product is 25025, not
      // a whole thousand, so the three-decimal form below is used.
      const long long num = std::llround(v * den);
      if (num % 1000 == 0 && std::fabs(double(num) / den - v) < 0.0006) {
        numerator = static_cast<int32_t>(num);
        denominator = static_cast<int32_t>(den);
        return true;
      }
    }
    n = std::llround(v * 1000);
    d = 1000;
  } else {
    char* end = nullptr;
    n = std::strtoll(text.c_str(), &end, 10);
    // The number must use up the whole text, so 25fps is refused. An empty text leaves end at its
    // start and is refused as well.
    if (!end || *end != 0 || end == text.c_str()) return false;
    d = 1;
  }
  // The limits keep both parts inside 32 bits and also catch a strtoll result that was clamped on
  // overflow.
  if (n <= 0 || d <= 0 || n > 100000000 || d > 100000000) return false;
  // Euclid's algorithm leaves the greatest common divisor in a. For 12.5 the fraction is
  // 12500/1000, the divisor 500 and the result 25/2. d is positive here, so a cannot end up zero.
  long long a = n, b = d;
  while (b) {
    const long long t = a % b;
    a = b;
    b = t;
  }
  numerator = static_cast<int32_t>(n / a);
  denominator = static_cast<int32_t>(d / a);
  return true;
}

// What the module said of its failure, or a sentence of the host's own when it said nothing.
std::string moduleMessages(const hostkit::Host& host) {
  std::string all = host.messageText();
  return all.empty() ? "the plug-in could not read it" : all;
}

// The files an import writes, under names of their own until they are whole; a failed or
// stopped import removes them and leaves every existing file as it was.
struct ImportOutputs {
  // An empty part name means there is no such file to move or remove, as when the Y4M goes to
  // standard output.
  std::string y4m, y4mPart, wav, wavPart;
  std::vector<std::string> bitmaps;  // written in this run
  // Callers close the Y4M file before this, because Windows does not remove a file that is open. A
  // part file that was never created makes remove fail, which is ignored.
  void discard() {
    if (!y4mPart.empty()) std::remove(y4mPart.c_str());
    if (!wavPart.empty()) std::remove(wavPart.c_str());
    for (const std::string& b : bitmaps) std::remove(b.c_str());
    bitmaps.clear();
  }
  // The part names are cleared after both moves have succeeded, so a discard that follows a failed
  // commit still knows what to remove.
  bool commit(std::string& error) {
    if (!y4mPart.empty() && !cli::moveOver(y4mPart, y4m, error)) return false;
    // The host creates the WAVE part file, not this command, so its existence is tested before the
    // move.
    if (!wavPart.empty() && cli::exists(wavPart) && !cli::moveOver(wavPart, wav, error)) return false;
    y4mPart.clear();
    wavPart.clear();
    return true;
  }
};

}  // namespace

// Syntax is checked first, then names, then the file's own contents, and outputs are opened last,
// so the early returns have no output to clean up. Once an output may exist, a failing return goes
// through outputs.discard.
int importCommand(int argc, char** argv) {
  cli::Args args(argc, argv);
  if (args.wantsHelp(kHelp)) return 0;
  const std::string* input = args.required(0, kHelp);
  if (!input) return 2;
  cli::Common common;
  if (!cli::commonOptions(args, common)) return cli::kExitUsage;
  const std::string y4m = args.text("--y4m");
  const std::string bmp = args.text("--bmp");
  const std::string wav = args.text("--audio");
  const std::string bitsText = args.text("--bits", "16");
  const std::string pictureText = args.text("--picture");
  const std::string rangeText = args.text("--pictures");
  const std::string crop = args.text("--crop");
  const bool scale = args.flag("--scale");
  const std::string fpsText = args.text("--fps");
  const std::string reconstruction = args.text("--reconstruction");
  // -1 means the option was left out, in which case no Threads line is written to the profile; 0
  // is a real setting.
  const long threads = args.number("--threads", -1, 0, 64);
  hostkit::Plugin plugin;
  if (!cli::loadPlugin(plugin, args, cli::programPath)) return 1;
  if (!args.finish("import")) return 2;
  if (args.failed()) return 2;
  if (bitsText != "8" && bitsText != "16")
    return cli::usageError("--bits takes 8 or 16, not '" + bitsText + "'");
  const long bits = bitsText == "8" ? 8 : 16;
  if (!reconstruction.empty() && reconstruction != "fast" && reconstruction != "standard")
    return cli::usageError("--reconstruction takes fast or standard, not '" + reconstruction + "'");
  std::vector<int32_t> chosen;
  std::string listError;
  if (!pictureList(pictureText, rangeText, chosen, listError)) return cli::usageError(listError);
  // Without --crop the rectangle stays all zeros and is passed to the request like that.
  int32_t cropRect[4] = {0, 0, 0, 0};
  char cropExtra = 0;
  // The fifth conversion catches text after the last number: 0,0,99,99x converts five items and is
  // refused, as is a list that is too short.
  if (!crop.empty() && std::sscanf(crop.c_str(), "%d,%d,%d,%d%c", &cropRect[0], &cropRect[1],
                                   &cropRect[2], &cropRect[3], &cropExtra) != 4)
    return cli::usageError("--crop takes L,T,R,B");
  // A numerator of 0 marks that no --fps was given; the declared rate or 25 takes its place once
  // the file has been described.
  int32_t fpsNumerator = 0, fpsDenominator = 0;
  if (!fpsText.empty() && !parseRate(fpsText, fpsNumerator, fpsDenominator))
    return cli::usageError("--fps takes a rate such as 25, 30000/1001 or 29.97, not '" + fpsText + "'");
  if (y4m.empty() && bmp.empty() && wav.empty())
    return cli::usageError("nothing to write: give --y4m, --bmp or --audio");
  if (*input == "-") return cli::usageError("the import reads a file by name (- is for --y4m's output)");
  if (wav == "-") return cli::usageError("the WAVE output needs a file name (- is for --y4m's output)");

  // Every output is checked against the input, and each other, before anything is opened.
  cli::FileSet files(common);
  files.input(*input);
  files.output(y4m);
  files.output(wav);
  int refused = 0;
  if (!files.check(refused)) return refused;
  // Signals are caught before the scratch profile is made, so that a stop leads to a normal return
  // and the profile's guard can remove the file.
  cli::catchStopSignals();

  hostkit::Host host(plugin);
  host.captureMessages = true;
  // The sample-size answer reaches the plug-in the way a host's standing setting would: through
  // the request's profile file.
  std::string profile;
  // The profile is written when an option needs it, and then it holds SampleBits in any case:
  // --reconstruction standard alone gives SampleBits=16 and Reconstruction=standard. Otherwise the
  // name stays empty and no profile is passed for the picture reads.
  if (!wav.empty() || !reconstruction.empty() || threads >= 0) {
    profile = cli::tempFile("import.ini");
    FILE* f = std::fopen(profile.c_str(), "w");
    if (!f) return cli::fail("cannot write " + profile + ": " + cli::writeFailure(errno));
    std::fprintf(f, "[MPEG-1 Import]\nSampleBits=%ld\n", bits);
    if (!reconstruction.empty()) std::fprintf(f, "Reconstruction=%s\n", reconstruction.c_str());
    if (threads >= 0) std::fprintf(f, "Threads=%ld\n", threads);
    std::fclose(f);
  }
  // Removes the scratch profile on each return after this point. It is set up once the file is
  // written and closed.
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
  // These figures are copied out because the reset below renews the request they stand in.
  const int32_t pictures = req().frameCount;
  const int32_t pictureWidth = req().width, pictureHeight = req().height;
  const bool hasAudio = (req().flags & REQ_HAS_AUDIO) != 0;
  // The describe call leaves a colour table that the caller has to free. Setting the pointer to
  // null keeps it from being freed a second time.
  std::free(req().colourTable);
  req().colourTable = nullptr;
  // The rate the stream declares, exactly, and why its audio may have been left out.
  ImportMediaInfo media{};
  media.size = sizeof media;
  host.reset();
  req().fileName = input->c_str();
  req().flags = REQ_MEDIA_INFO;
  // With REQ_MEDIA_INFO the callTable field carries the address of the record to fill, not a table
  // of callbacks as in the imports.
  req().callTable = &media;
  // A failure here does not end the command: with filled at 0 the rate falls back to 25/1 and a
  // missing audio stream gets the plain message.
  if (!host.call(OP_DESCRIBE)) media.filled = 0;
  std::free(req().colourTable);
  req().colourTable = nullptr;
  req().callTable = nullptr;
  // The rate given by --fps wins, then the declared one, then 25/1. Both lines test the same
  // condition, so numerator and denominator come from one source.
  if (fpsNumerator == 0) {
    fpsNumerator = media.filled && media.rateDenominator > 0 ? media.rateNumerator : 25;
    fpsDenominator = media.filled && media.rateDenominator > 0 ? media.rateDenominator : 1;
  }
  const bool picturesAsked = !y4m.empty() || !bmp.empty();
  // A missing audio stream fails the job, but the pictures asked for are still written.
  std::string audioMissing;
  if (!wav.empty() && !hasAudio)
    audioMissing = media.filled && media.audioLeftOut != 0
                       ? "the audio of " + *input + " cannot be decoded and was left out"
                       : "no audio in " + *input;
  // With no pictures wanted there is nothing left to do, so the command fails at once. Otherwise
  // the message is kept until the pictures are written and then gives the final status 1.
  if (!audioMissing.empty() && !picturesAsked) return cli::fail(audioMissing);
  const bool importAudio = !wav.empty() && hasAudio;
  if (picturesAsked && pictures <= 0) return cli::fail(*input + " has no pictures");
  // The rectangle counts rows from the top; the host interface counts them in the bitmap's
  // memory order, from the bottom.
  if (!crop.empty() && pictures > 0) {
    const int32_t l = cropRect[0], t = cropRect[1], r = cropRect[2], b = cropRect[3];
    if (l > r || t > b)
      return cli::fail("--crop " + crop + " is empty: the right edge must not be left of the left "
                       "one, nor the bottom above the top");
    // The edges are inclusive, so in a picture 352 wide the last allowed right edge is 351.
    if (l < 0 || t < 0 || r >= pictureWidth || b >= pictureHeight)
      return cli::fail("--crop " + crop + " reaches outside the " + std::to_string(pictureWidth) +
                       " x " + std::to_string(pictureHeight) + " picture (columns 0 to " +
                       std::to_string(pictureWidth - 1) + ", rows 0 to " +
                       std::to_string(pictureHeight - 1) + ")");
    // Turning the rows over also swaps the two edges, which keeps the first no greater than the
    // second: rows 0 to 99 of a 240-row picture become 140 to 239.
    cropRect[1] = pictureHeight - 1 - b;
    cropRect[3] = pictureHeight - 1 - t;
  }

  ImportOutputs outputs;
  // When no audio is imported both names stay empty, so commit and discard pass over the WAVE
  // file.
  outputs.wav = importAudio ? wav : std::string();
  if (importAudio) outputs.wavPart = cli::freeNameBeside(wav, ".part");
  host.audioOutputName = outputs.wavPart;
  // Every picture, or the ones asked for in their order.
  std::vector<int32_t> order = chosen;
  if (order.empty())
    for (int32_t n = 1; n <= pictures; ++n) order.push_back(n);
  // The upper limit could not be tested while the list was parsed, since the picture count comes
  // from the describe call.
  for (int32_t n : order)
    if (pictures > 0 && n > pictures)
      return cli::fail(*input + " has only " + std::to_string(pictures) + " pictures");

  // The pictures' files in the BMP folder are outputs too.
  auto bitmapName = [&bmp](int32_t n) {
    // The longest name has 17 characters, as picture numbers stop at 32767 and fit the five
    // digits; picture 7 becomes picture_00007.bmp.
    char name[32];
    std::snprintf(name, sizeof name, "picture_%05d.bmp", n);
    return (std::filesystem::path(bmp) / name).string();
  };
  if (!bmp.empty() && pictures > 0) {
    // A second set is needed because these names depend on the picture count. The WAVE and Y4M
    // targets are entered as inputs here, so that no bitmap can take the place of either.
    cli::FileSet pictureFiles(common);
    pictureFiles.input(*input);
    pictureFiles.input(wav);
    pictureFiles.input(y4m);
    // Names already in use are registered, since those are the ones that would be replaced, and
    // the first name is registered even when it is free.
    for (std::size_t i = 0; i < order.size(); ++i)
      if (cli::exists(bitmapName(order[i])) || i == 0) pictureFiles.output(bitmapName(order[i]));
    if (!pictureFiles.check(refused)) return refused;
  }

  // Audio is certain to be wanted and present here: picture outputs without pictures have already
  // failed, and so has --audio alone on a file without audio.
  if (pictures <= 0) {
    // Audio alone: the whole-file import, which has no pictures to hand over here.
    host.reset();
    HostRequest& a = host.request();
    a.fileName = input->c_str();
    a.profileName = profile.c_str();
    a.callTable = host.callbacks();
    a.flags = REQ_IMPORT_AUDIO;
    host.useRowSink(true);
    // A nonzero return is not enough; the audio summary must also have reached the callbacks.
    const bool imported = host.call(OP_IMPORT) && host.lastCall("audioSummary");
    // The stop status is looked at before the import's result, because a stopped import may also
    // look like a failed one and has its own exit status.
    if (const int stop = cli::stopStatus()) {
      outputs.discard();
      cli::fail("interrupted: the import was stopped and its partial outputs removed");
      return stop;
    }
    // Any message the plug-in gave counts as a failure here, even when the call itself succeeded.
    if (!imported || !host.messages.empty()) {
      outputs.discard();
      return cli::fail("cannot import the audio of " + *input + ": " + moduleMessages(host));
    }
    std::string error;
    if (!outputs.commit(error)) {
      outputs.discard();
      return cli::fail(error);
    }
    return 0;
  }

  FILE* y4mFile = nullptr;
  const bool y4mToStdout = y4m == "-";
  if (y4mToStdout) {
#if defined(_WIN32)
    // In text mode Windows would write each 0x0A byte of the picture data as two bytes and ruin
    // the frames.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    y4mFile = stdout;
  } else if (!y4m.empty()) {
    outputs.y4m = y4m;
    outputs.y4mPart = cli::freeNameBeside(y4m, ".part");
    y4mFile = std::fopen(outputs.y4mPart.c_str(), "wb");
    if (!y4mFile) {
      // Nothing was created, so the name is cleared and no removal is tried.
      outputs.y4mPart.clear();
      return cli::fail("cannot write " + y4m + ": " + cli::writeFailure(errno));
    }
  }
  if (!bmp.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(bmp, ec);
    if (ec) {
      // The file is closed first because discard removes it by name. Standard output is left open,
      // as it does not belong to this command.
      if (y4mFile && !y4mToStdout) std::fclose(y4mFile);
      outputs.discard();
      return cli::fail("cannot make the folder " + bmp + ": " + ec.message());
    }
  }

  // The reset drops what the describe calls left, so each field this import needs is set again
  // below.
  host.reset();
  req().fileName = input->c_str();
  req().profileName = profile.empty() ? nullptr : profile.c_str();
  // The audio is asked for together with the pictures, so one pass over the file serves both.
  req().flags = REQ_PICTURE_BY_PICTURE | (scale ? REQ_SCALE : 0) | (importAudio ? REQ_IMPORT_AUDIO : 0);
  req().cropLeft = cropRect[0];
  req().cropTop = cropRect[1];
  req().cropRight = cropRect[2];
  req().cropBottom = cropRect[3];

  cli::Progress progress("import", static_cast<int32_t>(order.size()));
  // A status of 1 with an empty failure text means the plug-in failed, and its own messages are
  // shown at the end. A failure text means that this command could not write, or that no picture
  // came.
  int status = 0;
  std::string failure;
  bool wroteHeader = false;
  int32_t delivered = 0;
  hostkit::PictureImport reads(host);
  for (int32_t n : order) {
    // A stop is noticed between pictures, so the picture being read is finished first.
    if (cli::stopStatus()) break;
    hostkit::Bitmap picture;
    if (!reads.read(n, picture)) {
      status = 1;
      break;
    }
    // A picture without a width is passed over and not counted, so delivered can stay below the
    // number asked for.
    if (picture.width <= 0) continue;
    if (y4mFile) {
      // The header waits for the first delivered picture because cropping and scaling decide the
      // size it has to state.
      if (!wroteHeader)
        wroteHeader = hostkit::writeY4mHeader(y4mFile, picture.width, picture.height, fpsNumerator,
                                              fpsDenominator);
      if (!wroteHeader || !hostkit::writeY4mFrame(y4mFile, picture)) {
        failure = "cannot write " + (y4mToStdout ? std::string("the Y4M to standard output") : y4m) +
                  ": " + cli::writeFailure(errno);
        status = 1;
        break;
      }
    }
    if (!bmp.empty()) {
      const std::string name = bitmapName(n);
      std::string error;
      const bool written = hostkit::writeBmp(name, picture, error);
      // The name is recorded even when the write failed, so that discard also removes a bitmap
      // that was cut short.
      outputs.bitmaps.push_back(name);
      if (!written) {
        failure = error + ": " + cli::writeFailure(errno);
        status = 1;
        break;
      }
    }
    ++delivered;
    progress.update(delivered);
  }
  progress.finish();
  // Runs on each way out of the loop, before the request's audio result is looked at.
  reads.close();
  if (y4mFile) {
    // Buffered data may fail to reach the disk as late as this, for example when it is full, so
    // the result of closing counts. An earlier failure keeps its own message, because this one is
    // set only while status is 0.
    const bool closed = y4mToStdout ? std::fflush(y4mFile) == 0 : std::fclose(y4mFile) == 0;
    if (!closed && status == 0) {
      failure = "cannot write " + (y4mToStdout ? std::string("the Y4M to standard output") : y4m) +
                ": " + cli::writeFailure(errno);
      status = 1;
    }
  }
  // A non-null audioSource is the sign that the audio arrived. It is noted before the block is
  // freed and the pointer cleared.
  const bool audioDone = req().audioSource != nullptr;
  if (req().audioSource) {
    std::free(req().audioSource);
    req().audioSource = nullptr;
  }
  if (const int stop = cli::stopStatus()) {
    outputs.discard();
    cli::fail(std::string(stop == 130 ? "interrupted" : "terminated") +
              ": the import was stopped and its partial outputs removed");
    return stop;
  }
  // Audio that the file has but that did not arrive fails the whole import, pictures included.
  // That differs from a file without usable audio, whose pictures are kept.
  if (status == 0 && importAudio && !audioDone) {
    outputs.discard();
    return cli::fail("the audio of " + *input + " could not be imported: " + moduleMessages(host));
  }
  // Status stays 0 in this case, which is why the next test looks at the failure text as well.
  if (status == 0 && delivered == 0)
    failure = "no picture of " + *input + " was delivered (check --picture and --crop)";
  if (!failure.empty() || status != 0) {
    outputs.discard();
    if (!failure.empty()) return cli::fail(failure);
    return cli::fail("the import of " + *input + " stopped: " + moduleMessages(host));
  }
  std::string error;
  // The part files take their final names here, after the Y4M file is closed and all checks have
  // passed.
  if (!outputs.commit(error)) {
    outputs.discard();
    return cli::fail(error);
  }
  cli::step("%d pictures of %s written", static_cast<int>(delivered), input->c_str());
  // This comes after the commit, so the pictures stay in place although the command reports a
  // failure.
  if (!audioMissing.empty()) return cli::fail(audioMissing + "; the pictures were written");
  return 0;
}
