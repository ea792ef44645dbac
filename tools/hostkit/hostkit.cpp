#include "tools/hostkit/hostkit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#include <io.h>
#include <fcntl.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace hostkit {

// ---- Plugin -----------------------------------------------------------------------------------

Plugin::~Plugin() {
#if defined(_WIN32)
  if (library_) FreeLibrary(static_cast<HMODULE>(library_));
#else
  if (library_) dlclose(library_);
#endif
}

std::string Plugin::fileName() {
#if defined(_WIN32)
  return "mpeg1plugin.dll";
#else
  return "libmpeg1plugin.so";
#endif
}

std::string Plugin::besideProgram(const char* argv0) {
  std::string dir;
#if !defined(_WIN32)
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = 0;
    dir = self;
  }
#else
  // argv[0] may be a bare name found on the PATH; the system knows where the program really is.
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  if (n > 0 && n < sizeof self) dir.assign(self, n);
#endif
  if (dir.empty() && argv0) dir = argv0;
  size_t cut = dir.find_last_of("/\\");
  dir = cut == std::string::npos ? std::string(".") : dir.substr(0, cut);
  // Beside the program in a build tree; in lib/mpeg1plugin/ of an installed tree.
  std::string beside = dir + "/" + fileName();
  std::string installed = dir + "/../lib/mpeg1plugin/" + fileName();
  if (FILE* f = std::fopen(beside.c_str(), "rb")) {
    std::fclose(f);
    return beside;
  }
  if (FILE* f = std::fopen(installed.c_str(), "rb")) {
    std::fclose(f);
    return installed;
  }
  return beside;
}

bool Plugin::load(const std::string& path) {
#if defined(_WIN32)
  // The empty name is the program itself, as for dlopen; the reference it takes is dropped
  // with the library's.
  HMODULE m = nullptr;
  if (path.empty()) {
    if (!GetModuleHandleExA(0, nullptr, &m)) m = nullptr;
  } else {
    m = LoadLibraryA(path.c_str());
  }
  if (!m) {
    error_ = "cannot load " + path;
    return false;
  }
  library_ = m;
  entry_ = reinterpret_cast<PluginEntryFn>(reinterpret_cast<void*>(GetProcAddress(m, "PluginEntry")));
#else
  void* m = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m) {
    const char* e = dlerror();
    error_ = e ? e : ("cannot load " + path);
    return false;
  }
  library_ = m;
  entry_ = reinterpret_cast<PluginEntryFn>(dlsym(m, "PluginEntry"));
#endif
  if (!entry_) error_ = path + " has no PluginEntry";
  return entry_ != nullptr;
}

// ---- The host's services -------------------------------------------------------------------

namespace {
Host* currentHost = nullptr;

intptr_t addr(const void* p) { return reinterpret_cast<intptr_t>(p); }

void record(const char* name, std::vector<intptr_t> args, const void* rec = nullptr,
            int fields = 0) {
  if (!currentHost) return;
  HostCall c{name, std::move(args), {}};
  if (rec)
    for (int i = 0; i < fields; ++i) c.record.push_back(static_cast<const int32_t*>(rec)[i]);
  currentHost->calls.push_back(std::move(c));
}

int32_t rowBytesOf(int32_t width, int32_t bits) { return ((width * bits + 31) / 32) * 4; }

}  // namespace

struct Services {
  static Host& h() { return *currentHost; }

  static HostPicture* picture(void* handle) {
    auto it = h().pictures.find(addr(handle));
    return it == h().pictures.end() ? nullptr : &it->second;
  }

  static intptr_t newPicture(HostPicture p) {
    intptr_t id = h().nextHandle_++;
    p.rowBytes = rowBytesOf(p.width, p.bitCount);
    p.pixels.assign(static_cast<size_t>(p.rowBytes) * static_cast<size_t>(p.height > 0 ? p.height : 0), 0);
    p.record[0] = static_cast<int32_t>(id);
    h().pictures[id] = std::move(p);
    return id;
  }
  // What 0x13C and 0x220 answer: the new picture's record (map entries do not move).
  static void* recordOf(intptr_t id) { return h().pictures[id].record; }

  // A frame picture of the export, by its reference, by the value 0x30 gave, or by its record.
  static Host::FramePicture* frameByRef(void* ref) {
    auto it = h().framePictures.find(addr(ref));
    return it == h().framePictures.end() ? nullptr : it->second.get();
  }
  static Host::FramePicture* frameByValue(void* value) {
    for (auto& [ref, f] : h().framePictures)
      if (f.get() == value) return f.get();
    return nullptr;
  }
  static Host::FramePicture* frameByRecord(void* rec) {
    for (auto& [ref, f] : h().framePictures)
      if (&f->record == rec) return f.get();
    return nullptr;
  }

  static void* MPEG1_STDCALL pictureMemory(void* picture) {
    record("pictureMemory", {addr(picture)});
    if (Host::FramePicture* f = frameByRef(picture)) return f;
    HostPicture* p = Services::picture(picture);
    return p ? p->pixels.data() : nullptr;
  }

  static void* MPEG1_STDCALL makePictureHandle(intptr_t f0, intptr_t f11, intptr_t f2, intptr_t f3,
                                               intptr_t f9, intptr_t f10) {
    record("makePictureHandle", {f0, f11, f2, f3, f9, f10});
    return reinterpret_cast<void*>(f0);  // the picture record's handle serves as the picture
  }

  static int32_t MPEG1_STDCALL releasePicture(void* picture) {
    record("releasePicture", {addr(picture)});
    if (HostPicture* p = Services::picture(picture)) p->released = true;
    return 1;
  }

  static void* MPEG1_STDCALL openAudioFile(int32_t* hostAudioId, int32_t dataBytes) {
    record("openAudioFile", {addr(hostAudioId), dataBytes});
    if (hostAudioId) *hostAudioId = 0x5A5A;
#if defined(_WIN32)
    HMMIO f = mmioOpenA(const_cast<char*>(h().audioOutputName.c_str()), nullptr,
                        MMIO_CREATE | MMIO_WRITE | MMIO_ALLOCBUF);
    return f;
#else
    int fd = ::open(h().audioOutputName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    h().audioFile_ = fd;
    return fd < 0 ? nullptr : reinterpret_cast<void*>(static_cast<intptr_t>(fd));
#endif
  }

  static int32_t MPEG1_STDCALL closeAudioFile(void* file) {
    record("closeAudioFile", {addr(file)});
#if defined(_WIN32)
    mmioClose(static_cast<HMMIO>(file), 0);
#else
    ::close(static_cast<int>(reinterpret_cast<intptr_t>(file)));
    h().audioFile_ = -1;
#endif
    return 1;
  }

  static int32_t MPEG1_STDCALL audioFileName(int32_t hostAudioId, char* buffer, int32_t size) {
    record("audioFileName", {hostAudioId, addr(buffer), size});
    if (!buffer || size <= 0) return 0;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", h().audioFileName.c_str());
    return 1;
  }

  static int32_t MPEG1_CDECL contextHelp(void* instance, const char* helpPath, uintptr_t wParam,
                                         intptr_t lParam, int32_t dialogId) {
    record("contextHelp", {addr(instance), addr(helpPath), static_cast<intptr_t>(wParam), lParam,
                           dialogId});
    return 1;
  }

  static int32_t MPEG1_CDECL contextMenuHelp(void* instance, const char* helpPath,
                                             uintptr_t wParam, intptr_t lParam, int32_t dialogId) {
    record("contextMenuHelp", {addr(instance), addr(helpPath), static_cast<intptr_t>(wParam),
                               lParam, dialogId});
    return 1;
  }

  static int32_t MPEG1_STDCALL helpDirectory(char* buffer, int32_t size) {
    record("helpDirectory", {addr(buffer), size});
    if (buffer && size > 0) std::snprintf(buffer, static_cast<size_t>(size), "%s", "/usr/share/help");
    return 1;
  }

  static int32_t MPEG1_STDCALL fillDescriptor(void* at24) {
    record("fillDescriptor", {addr(at24)});
    // Fills the descriptor from its byte 24 on (112 bytes of the 136-byte record).
    if (at24) std::memset(at24, 0x11, 136 - 24);
    return 1;
  }

  static void* MPEG1_STDCALL pictureRecord(void* value) {
    record("pictureRecord", {addr(value)});
    Host::FramePicture* f = frameByValue(value);
    if (!f) return nullptr;
    ++f->recordsOut;
    return &f->record;
  }

  static void* MPEG1_STDCALL pictureRows(void* rec, int32_t a, int32_t b) {
    record("pictureRows", {addr(rec), a, b});
    Host::FramePicture* f = frameByRecord(rec);
    return f && !f->rows.empty() ? f->rows.data() : nullptr;
  }

  static int32_t MPEG1_STDCALL releasePictureRecord(void* rec) {
    record("releasePictureRecord", {addr(rec)});
    Host::FramePicture* f = frameByRecord(rec);
    if (!f) return 0;
    ++f->releases;
    return 1;
  }

  static void* MPEG1_STDCALL makePicture(int32_t kind, int32_t width, int32_t height,
                                         int32_t xRes, int32_t yRes, void* hostAddress) {
    record("makePicture", {kind, width, height, xRes, yRes, addr(hostAddress)});
    HostPicture p;
    p.kind = kind;
    p.width = width;
    p.height = height;
    p.bitCount = kind == 1 ? 24 : kind == 3 ? 32 : kind == 5 ? 8 : kind == 6 ? 1 : 24;
    p.xResolution = xRes;
    p.yResolution = yRes;
    return recordOf(newPicture(std::move(p)));
  }

  static int32_t MPEG1_STDCALL copyPixels(void* memory, int32_t bitCount, int32_t rowBytes,
                                          int32_t a, int32_t b, int32_t width, int32_t height,
                                          const void* rows) {
    record("copyPixels", {addr(memory), bitCount, rowBytes, a, b, width, height, addr(rows)});
    if (!memory || !rows || rowBytes <= 0 || height <= 0) return 0;
    for (auto& [id, p] : h().pictures) {
      if (p.pixels.data() != memory) continue;
      size_t n = static_cast<size_t>(rowBytes) * static_cast<size_t>(height);
      if (n > p.pixels.size()) n = p.pixels.size();
      std::memcpy(p.pixels.data(), rows, n);
      return 1;
    }
    return 0;
  }

  static void* MPEG1_STDCALL makeColourTable(int32_t four, int32_t entries) {
    record("makeColourTable", {four, entries});
    if (entries <= 0 || entries > 256) return nullptr;
    HostPicture table;
    table.kind = -1;
    table.colours.assign(static_cast<size_t>(entries), 0);
    intptr_t id = h().nextHandle_++;
    h().pictures[id] = std::move(table);
    return reinterpret_cast<void*>(id);
  }

  static int32_t MPEG1_STDCALL setColour(void* table, int32_t index, int32_t r, int32_t g,
                                         int32_t b) {
    record("setColour", {addr(table), index, r, g, b});
    HostPicture* t = picture(table);
    if (!t || index < 0 || index >= static_cast<int32_t>(t->colours.size())) return 0;
    t->colours[static_cast<size_t>(index)] =
        (static_cast<uint32_t>(r & 255) << 16) | (static_cast<uint32_t>(g & 255) << 8) |
        static_cast<uint32_t>(b & 255);
    return 1;
  }

  static int32_t MPEG1_STDCALL finishColourTable(void* table) {
    record("finishColourTable", {addr(table)});
    return 1;
  }

  static void* MPEG1_STDCALL makeIndexedPicture(void* table, int32_t width, int32_t height,
                                                int32_t bitCount, int32_t one, int32_t xRes,
                                                int32_t yRes, void* hostAddress) {
    record("makeIndexedPicture", {addr(table), width, height, bitCount, one, xRes, yRes,
                                  addr(hostAddress)});
    HostPicture p;
    p.kind = 10;
    p.width = width;
    p.height = height;
    p.bitCount = bitCount;
    p.xResolution = xRes;
    p.yResolution = yRes;
    if (HostPicture* t = picture(table)) p.colours = t->colours;
    return recordOf(newPicture(std::move(p)));
  }

  // ---- Import callbacks ----
  // The callback records hold pointers, which widen on 64-bit hosts: each is read through its
  // struct, and recorded as its 32-bit fields with each pointer as one field (0 or 1 for
  // present) so that tests compare the same figures on every build.
  static int32_t MPEG1_STDCALL begin(void* handle, const void* rec) {
    const auto* b = static_cast<const ImportBeginRecord*>(rec);
    HostCall c{"begin", {addr(handle), addr(rec)}, {}};
    if (b) {
      c.record.assign(b->fields, b->fields + 6);
      c.record.push_back(b->fileName != nullptr);
      c.record.push_back(b->last);
    }
    h().calls.push_back(std::move(c));
    return 1;
  }
  static int32_t MPEG1_STDCALL end(void* handle) {
    record("end", {addr(handle)});
    return 1;
  }
  static int32_t MPEG1_STDCALL file(void* handle, const void* rec) {
    const auto* f = static_cast<const ImportFileRecord*>(rec);
    HostCall c{"file", {addr(handle), addr(rec)}, {}};
    if (f) {
      c.record = {f->kind, f->field1, f->time ? f->time->durationMs : -1, f->field3};
      c.record.insert(c.record.end(), f->fields4to9, f->fields4to9 + 6);
      c.record.push_back(f->streamCount);
      c.record.push_back(f->field11);
      c.record.push_back(f->fileInfoReserved);
    }
    h().calls.push_back(std::move(c));
    return 1;
  }
  static int32_t MPEG1_STDCALL fileEnd(void* handle) {
    record("fileEnd", {addr(handle)});
    return 1;
  }
  // Recorded as {kind, field1, streamField2, time start or -1, time duration or -1, field4,
  // host6, host7, then the units: count and ms per unit of a stream, or the picture number and
  // the two host fields of a picture}.
  static int32_t MPEG1_STDCALL stream(void* handle, const void* rec) {
    auto* r = static_cast<ImportStreamRecord*>(const_cast<void*>(rec));
    HostCall c{"stream", {addr(handle), addr(rec)}, {}};
    if (r) {
      // A video stream record (kind 2) gets the host's two fields back.
      if (r->kind == 2) {
        r->host6 = h().streamField6;
        r->host7 = h().streamField7;
      }
      c.record = {r->kind, r->field1, r->streamField2, r->time ? r->time->start : -1,
                  r->time ? r->time->durationMs : -1, r->field4, r->host6, r->host7};
      if (r->units && r->kind == 2) {
        const auto* u = static_cast<const ImportUnitRecord*>(r->units);
        c.record.push_back(u->count);
        c.record.push_back(u->unitMs);
      } else if (r->units && r->kind == 3) {
        const auto* u = static_cast<const ImportPictureUnit*>(r->units);
        c.record.push_back(u->number);
        c.record.push_back(u->host6);
        c.record.push_back(u->host7);
      }
    }
    h().calls.push_back(std::move(c));
    return 1;
  }
  static int32_t MPEG1_STDCALL unitEnd(void* handle) {
    record("unitEnd", {addr(handle)});
    return 1;
  }
  static int32_t MPEG1_STDCALL audioSummary(void* handle, const void* rec) {
    record("audioSummary", {addr(handle), addr(rec)}, rec, 9);
    return 1;
  }
  static int32_t MPEG1_STDCALL placePicture(void* handle, const void* descriptors,
                                            void* hostPicture, int32_t kind,
                                            const int32_t* rect, const double* transform,
                                            const int32_t* rect2, const int32_t* rect3,
                                            int32_t zero) {
    record("placePicture", {addr(handle), addr(descriptors), addr(hostPicture), kind, addr(rect),
                            addr(transform), addr(rect2), addr(rect3), zero},
           rect, rect ? 4 : 0);
    return 1;
  }

  static int32_t MPEG1_CDECL rowSink(void* rows, int32_t bytesPerRow, int32_t pixelsPerRow,
                                     int32_t rowCount, int32_t bitCount, int32_t firstRow,
                                     int32_t z1, int32_t z2, int32_t data) {
    if (!currentHost) return 0;
    if (rows == &h().request() && bytesPerRow == 292) {
      record("rowSinkBegin", {addr(rows), bytesPerRow, pixelsPerRow, rowCount, bitCount, firstRow,
                              z1, z2, data});
      return 1;
    }
    record("rowSink", {addr(rows), bytesPerRow, pixelsPerRow, rowCount, bitCount, firstRow, z1, z2,
                       data});
    RowDelivery d;
    d.bytesPerRow = bytesPerRow;
    d.pixelsPerRow = pixelsPerRow;
    d.rowCount = rowCount;
    d.bitCount = bitCount;
    d.firstRow = firstRow;
    if (rows && bytesPerRow > 0 && rowCount > 0) {
      // A delivery is rowCount rows at a stride of bytesPerRow; the last row needs only the
      // row's own pixels.
      size_t own = static_cast<size_t>((pixelsPerRow * bitCount + 7) / 8);
      size_t n = static_cast<size_t>(bytesPerRow) * static_cast<size_t>(rowCount - 1) + own;
      d.bytes.assign(static_cast<const uint8_t*>(rows), static_cast<const uint8_t*>(rows) + n);
      d.bytes.resize(static_cast<size_t>(bytesPerRow) * static_cast<size_t>(rowCount), 0);
    }
    h().rows.push_back(std::move(d));
    return 1;
  }
};

// ---- Host ----------------------------------------------------------------------------------

Host::Host(const Plugin& plugin) : plugin_(plugin) {
  services_ = std::make_unique<HostServices>();
  std::memset(services_.get(), 0, sizeof(HostServices));
  HostServices& s = *services_;
  s.pictureMemory = &Services::pictureMemory;
  s.makePictureHandle = &Services::makePictureHandle;
  s.releasePicture = &Services::releasePicture;
  s.openAudioFile = &Services::openAudioFile;
  s.closeAudioFile = &Services::closeAudioFile;
  s.audioFileName = &Services::audioFileName;
  s.contextHelp = &Services::contextHelp;
  s.contextMenuHelp = &Services::contextMenuHelp;
  s.helpDirectory = &Services::helpDirectory;
  s.fillDescriptor = &Services::fillDescriptor;
  s.pictureRecord = &Services::pictureRecord;
  s.pictureRows = &Services::pictureRows;
  s.releasePictureRecord = &Services::releasePictureRecord;
  s.makePicture = &Services::makePicture;
  s.copyPixels = &Services::copyPixels;
  s.makeColourTable = &Services::makeColourTable;
  s.setColour = &Services::setColour;
  s.finishColourTable = &Services::finishColourTable;
  s.makeIndexedPicture = &Services::makeIndexedPicture;

  callbacks_.handle = reinterpret_cast<void*>(static_cast<intptr_t>(0xC0FFEE));
  callbacks_.begin = &Services::begin;
  callbacks_.end = &Services::end;
  callbacks_.file = &Services::file;
  callbacks_.fileEnd = &Services::fileEnd;
  callbacks_.stream = &Services::stream;
  callbacks_.unitEnd = &Services::unitEnd;
  callbacks_.audioSummary = &Services::audioSummary;
  callbacks_.placePicture = &Services::placePicture;
  reset();
}

Host::~Host() {
  if (currentHost == this) currentHost = nullptr;
  if (captureFile_) std::fclose(static_cast<std::FILE*>(captureFile_));
}

void Host::reset() {
  request_ = std::make_unique<HostRequest>();
  std::memset(request_.get(), 0, sizeof(HostRequest));
  request_->hostServices = services_.get();
}

Host* Host::current() { return currentHost; }

namespace {

#if !defined(_WIN32)
// The module's message boxes are lines on stderr here: while a call runs, stderr goes to an
// unnamed temporary file, whose lines are the messages when the call returns.
// The file is the host's, made once and emptied for each call: a new one for every picture of
// an import would cost more than the call's own work on small pictures. A call that said nothing
// leaves it empty, and the next call takes it as it is: emptying a file is a journalled change
// of the file system, several times the cost of a small picture's call.
class MessageCapture {
 public:
  MessageCapture(void*& hostFile, bool& empty) : empty_(empty) {
    std::fflush(stderr);
    if (!hostFile) {
      hostFile = std::tmpfile();
      empty_ = true;
    }
    file_ = static_cast<std::FILE*>(hostFile);
    if (file_ && !empty_) {
      if (std::fflush(file_) != 0 || ::ftruncate(::fileno(file_), 0) != 0) file_ = nullptr;
      if (file_) std::rewind(file_);
    }
    saved_ = file_ ? ::dup(2) : -1;
    if (saved_ >= 0) ::dup2(::fileno(file_), 2);
  }
  void collect(std::vector<std::string>& messages) {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
    // Nothing written: the file is still empty, its offset (shared with what was stderr) at 0.
    if (::lseek(::fileno(file_), 0, SEEK_CUR) == 0) {
      empty_ = true;
      return;
    }
    empty_ = false;
    std::rewind(file_);
    std::string line;
    for (int c; (c = std::fgetc(file_)) != EOF;) {
      if (c != '\n') {
        line.push_back(static_cast<char>(c));
        continue;
      }
      if (!line.empty()) messages.push_back(line);
      line.clear();
    }
    if (!line.empty()) messages.push_back(line);
  }
  ~MessageCapture() {
    std::vector<std::string> dropped;
    collect(dropped);
  }

 private:
  bool& empty_;
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};
#else
// A message box of the module is a dialog of this thread: a computer-based-training hook sees it
// as it is activated, reads its caption and text, and closes it as its OK button would.
class MessageCapture {
 public:
  MessageCapture(void*&, bool&) {
    active_ = this;
    hook_ = SetWindowsHookExA(WH_CBT, &MessageCapture::hook, nullptr, GetCurrentThreadId());
  }
  void collect(std::vector<std::string>& messages) {
    messages.insert(messages.end(), seen_.begin(), seen_.end());
    seen_.clear();
  }
  ~MessageCapture() {
    if (hook_) UnhookWindowsHookEx(hook_);
    active_ = nullptr;
  }

 private:
  static LRESULT CALLBACK hook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && active_) {
      HWND box = reinterpret_cast<HWND>(wParam);
      char caption[256] = {}, text[1024] = {};
      GetWindowTextA(box, caption, sizeof caption);
      // The box's text is its static control 0xFFFF.
      GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
      if (text[0]) {
        active_->seen_.push_back(std::string(caption) + ": " + text);
        PostMessageA(box, WM_COMMAND, IDOK, 0);
      }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
  }
  static MessageCapture* active_;
  HHOOK hook_ = nullptr;
  std::vector<std::string> seen_;
};
MessageCapture* MessageCapture::active_ = nullptr;
#endif

}  // namespace

int32_t Host::call(int32_t op) {
  currentHost = this;
  request_->hostServices = services_.get();
  return captured([&] { return plugin_.call(op, request_.get()); });
}

int32_t Host::captured(const std::function<int32_t()>& work) {
  currentHost = this;
  if (!captureMessages) return work();
  MessageCapture capture(captureFile_, captureFileEmpty_);
  const int32_t result = work();
  capture.collect(messages);
  return result;
}

std::string Host::messageText(size_t from) const {
  std::string all;
  for (size_t i = from; i < messages.size(); ++i) {
    std::string m = messages[i];
    const size_t colon = m.find(": ");
    if (colon != std::string::npos) m = m.substr(colon + 2);
    if (m.empty()) continue;
    // One failure often brings the same message twice (the frame, then the end of the export).
    if (all.find(m) != std::string::npos) continue;
    all += (all.empty() ? "" : " ") + m;
  }
  return all;
}

void Host::useRowSink(bool on) { request_->rowSink = on ? &Services::rowSink : nullptr; }

int32_t Host::exportFrame(int32_t frameNumber, int32_t width, int32_t height, int32_t bitCount,
                          const uint8_t* rows, const std::vector<uint8_t>& colours) {
  HostRequest& r = *request_;
  r.frameNumber = frameNumber;
  r.width = width;
  r.height = height;
  r.bitCount = bitCount;
  r.frameBits = const_cast<uint8_t*>(rows);
  r.colourCount = static_cast<int32_t>(colours.size() / 3);
  r.colourTable = colours.empty() ? nullptr : const_cast<uint8_t*>(colours.data());
  return call(OP_EXPORT_FRAME);
}

intptr_t Host::addFramePicture(const Bitmap& frame, int32_t kind) {
  auto f = std::make_unique<FramePicture>();
  f->record.kind = kind;
  f->record.width = frame.width;
  f->record.height = frame.height;
  f->record.bitCount = frame.bitCount;
  const size_t entries = std::min<size_t>(frame.colours.size() / 3, 256);
  f->colours.count = static_cast<int16_t>(entries);
  if (entries) std::memcpy(f->colours.entries, frame.colours.data(), entries * 3);
  if (frame.bitCount <= 8) f->record.colours = &f->colours;
  f->rows = frame.rows;
  intptr_t ref = nextHandle_++;
  framePictures[ref] = std::move(f);
  return ref;
}

size_t Host::countCalls(const std::string& name) const {
  size_t n = 0;
  for (const HostCall& c : calls) n += c.name == name;
  return n;
}

const HostCall* Host::lastCall(const std::string& name) const {
  for (auto it = calls.rbegin(); it != calls.rend(); ++it)
    if (it->name == name) return &*it;
  return nullptr;
}

}  // namespace hostkit
