// hostkit: a host application in a library. It loads the plug-in the way a real host does
// (dlopen / LoadLibrary, then PluginEntry), builds request records, serves every hostServices
// entry and the import callbacks, keeps picture objects in memory, opens RIFF files for imported
// audio, and records every call so that tests can assert on it. It talks to the module only
// through include/mpeg1plugin/plugin.h.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mpeg1plugin/plugin.h"

namespace hostkit {

struct Bitmap;

// The plug-in library, loaded by path.
class Plugin {
 public:
  Plugin() = default;
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  bool load(const std::string& path);
  bool loaded() const { return entry_ != nullptr; }
  const std::string& error() const { return error_; }
  int32_t call(int32_t op, HostRequest* request) const { return entry_(op, request); }

  // The plug-in's file name on this platform, and where it sits next to a program.
  static std::string fileName();
  static std::string besideProgram(const char* argv0);

 private:
  void* library_ = nullptr;
  PluginEntryFn entry_ = nullptr;
  std::string error_;
};

// One call the module made into the host, with its arguments as 32-bit values (pointers as
// addresses) and, for calls that hand over a record, a copy of the record's first fields.
struct HostCall {
  std::string name;
  std::vector<intptr_t> args;
  std::vector<int32_t> record;
};

// What the row callback received.
struct RowDelivery {
  int32_t bytesPerRow = 0, pixelsPerRow = 0, rowCount = 0, bitCount = 0, firstRow = 0;
  std::vector<uint8_t> bytes;  // rowCount rows of bytesPerRow bytes, in memory order
};

// A picture object the module made through the host's services.
struct HostPicture {
  int32_t kind = 0, width = 0, height = 0, bitCount = 0;
  int32_t xResolution = 0, yResolution = 0;
  int32_t rowBytes = 0;
  std::vector<uint8_t> pixels;           // rows as the module copied them in
  std::vector<uint32_t> colours;         // 0x00RRGGBB, for indexed pictures
  bool released = false;                 // the module's hold ended (0x3C)
  // The picture record 0x13C and 0x220 hand out: the module reads its fields 0, 2, 3, 9, 10 and
  // 11 and gives them to 0x38; field 0 is the picture's handle.
  int32_t record[12] = {};
};

class Host {
 public:
  explicit Host(const Plugin& plugin);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The request record, zeroed at construction and by reset(); its hostServices always points
  // at this host's table.
  HostRequest& request() { return *request_; }
  void reset();
  int32_t call(int32_t op);

  // ---- Export ----
  // The file the audio-name service (0x98) answers with.
  std::string audioFileName;
  // Hands one frame over: a packed bottom-up bitmap of `bitCount` bits with `colours` 3-byte
  // entries (blue, green, red as a bitmap's table has them). frameNumber counts from 1.
  int32_t exportFrame(int32_t frameNumber, int32_t width, int32_t height, int32_t bitCount,
                      const uint8_t* rows, const std::vector<uint8_t>& colours = {});

  // A frame kept as a host picture for the export object: the returned reference is what the
  // host passes to writeFrame, and hostServices 0x30, 0x11C, 0x134 and 0x138 serve it. `kind`
  // goes into the picture record (6: two-colour, black and white).
  struct FramePicture {
    HostPictureRecord record{};
    HostColourRecord colours{};
    std::vector<uint8_t> rows;
    int recordsOut = 0;  // records handed out by 0x11C
    int releases = 0;    // and released by 0x138
  };
  intptr_t addFramePicture(const Bitmap& frame, int32_t kind);
  std::map<intptr_t, std::unique_ptr<FramePicture>> framePictures;  // by reference

  // ---- Import ----
  // The import callbacks: set callbacks() as the request's callTable for whole-file imports.
  HostCallbacks* callbacks() { return &callbacks_; }
  // Install the row callback on the request (and clear it with false).
  void useRowSink(bool on);
  // The RIFF file that service 0x90 opens for imported audio.
  std::string audioOutputName;
  // What the host leaves in the stream record's sixth and seventh fields.
  int32_t streamField6 = 0x600, streamField7 = 0x700;

  // ---- Records of what the module did ----
  std::vector<HostCall> calls;
  std::vector<RowDelivery> rows;
  std::map<intptr_t, HostPicture> pictures;  // by the handle the host gave out
  // Messages of the module a host has captured, as "caption: text". The module shows its own
  // message boxes (on POSIX: a line on stderr); with captureMessages set, call() takes them
  // instead of letting them reach the user, so that the host can say in its own words what
  // failed. Without it this stays empty unless a test fills it.
  std::vector<std::string> messages;
  bool captureMessages = false;
  // Runs `work`, a call into the module other than PluginEntry (an export object's method),
  // with its messages captured as call() captures them.
  int32_t captured(const std::function<int32_t()>& work);
  // The text of the messages since `from` without their captions, joined into one sentence.
  std::string messageText(size_t from = 0) const;

  size_t countCalls(const std::string& name) const;
  const HostCall* lastCall(const std::string& name) const;

  // The host currently serving the module's calls (the module serves one host at a time).
  static Host* current();

 private:
  friend struct Services;
  const Plugin& plugin_;
  std::unique_ptr<HostRequest> request_;
  std::unique_ptr<HostServices> services_;
  HostCallbacks callbacks_{};
  std::vector<std::unique_ptr<std::vector<uint8_t>>> frameStore_;
  intptr_t nextHandle_ = 0x1000;
  int32_t audioFile_ = -1;
  void* captureFile_ = nullptr;  // where the module's messages go during a captured call
  bool captureFileEmpty_ = false;  // nothing in it since it was last emptied
};

// ---- Media helpers for hosts and tests ------------------------------------------------------

// A 24-bit bottom-up picture as a host keeps one.
struct Bitmap {
  int32_t width = 0, height = 0, bitCount = 24;
  std::vector<uint8_t> colours;  // 3 bytes per entry (blue, green, red), for 1..8 bits
  std::vector<uint8_t> rows;     // bottom-up rows of ((width * bitCount + 31) / 32) * 4 bytes
  int32_t stride() const { return ((width * bitCount + 31) / 32) * 4; }
};

// A moving, textured test scene: pattern frame `index` of a sequence, 24-bit.
Bitmap patternFrame(int32_t width, int32_t height, int32_t index);

// Full-range BT.601 conversions of one pel, as the module converts: rgbToYcc rounds without
// limiting (y 0..255, cb and cr 0..255 for 8-bit input), yccToRgb limits to 0..255 and writes
// blue, green, red.
void rgbToYcc(int r, int g, int b, int& y, int& cb, int& cr);
void yccToRgb(int y, int cb, int cr, uint8_t* bgr);

// BMP files (1, 4, 8 and 24 bits; uncompressed). Errors give false and a message.
bool readBmp(const std::string& path, Bitmap& out, std::string& error);
bool writeBmp(const std::string& path, const Bitmap& picture, std::string& error);

// Full-range BT.601 4:2:0 Y4M, the module's own colour conversion. The name "-" reads standard
// input. Errors name the file, the frame (counting from 1) and the field that is wrong.
struct Y4mReader {
  bool open(const std::string& path, std::string& error);
  // Reads the next frame as a 24-bit bottom-up bitmap; false at the end or on error.
  bool next(Bitmap& out, std::string& error);
  // The two halves of next, for readers that convert frames on other threads: the next frame's
  // Y, Cb and Cr planes as the file holds them (false at the end or on error, as next), and
  // their conversion, which touches nothing of the reader's. For a bitmap read only some frames
  // later (by another thread), `readLater` writes its rows past the caches where it can: the
  // same bytes, without first fetching the lines they overwrite.
  bool readFrame(std::vector<uint8_t>& into, std::string& error);
  static void toBitmap(int32_t width, int32_t height, const uint8_t* planes, Bitmap& out,
                       bool readLater = false);
  ~Y4mReader();
  int32_t width = 0, height = 0;
  int32_t rateNum = 0, rateDen = 0;
  void* file = nullptr;
  std::string name;     // as errors call the file ("standard input" for "-")
  int32_t frames = 0;   // frames read so far
  bool isStdin = false;
  std::vector<uint8_t> planes;  // the frame being read: Y, Cb, Cr, kept between frames
};
// Copies what is left of `in` into a new file; false, and no file, on a failure.
bool copyStream(void* in, const std::string& path);
// A WAVE file written to a pipe cannot have its sizes filled in at its end: its RIFF and data
// sizes read 0 or 0xFFFFFFFF, or pass the file's end. Sets them to what the file holds. False
// when the file is no WAVE file or cannot be changed; a file with right sizes is left alone.
bool settleStreamedWaveSizes(const std::string& path);
bool writeY4mHeader(void* file, int32_t width, int32_t height, int32_t rateNum, int32_t rateDen);
bool writeY4mFrame(void* file, const Bitmap& picture);

// A WAVE file of `seconds` of a test signal: a tone sweep at 44.1 kHz, 16-bit stereo unless asked
// otherwise.
bool writeToneWave(const std::string& path, double seconds, int32_t sampleRate = 44100,
                   int32_t channels = 2, int32_t bits = 16);

}  // namespace hostkit
