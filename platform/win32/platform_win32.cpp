// Win32 backend of the platform layer: global memory blocks, the Win32 file API, private profile
// files, the module's own string resources, message boxes, the display's device capabilities and
// the multimedia RIFF services on the host's HMMIO.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <mmsystem.h>

#include <cstddef>
#include <cstring>

#include "platform/fault_hook.h"
#include "platform/platform.h"
#include "platform/win32/win32_module.h"

namespace mpeg1::platform {

// ---- Global memory blocks -------------------------------------------------------------------
// The flag values of platform.h are the GMEM_ values themselves.
static_assert(kMemFixed == GMEM_FIXED && kMemMovable == GMEM_MOVEABLE &&
              kMemZeroInit == GMEM_ZEROINIT);

MemHandle globalAlloc(unsigned flags, std::size_t bytes) {
  // A movable block of 0 bytes would be created discarded and could never be locked.
  return GlobalAlloc(flags, bytes == 0 ? 1 : bytes);
}

void* globalLock(MemHandle handle) { return handle ? GlobalLock(handle) : nullptr; }

bool globalUnlock(MemHandle handle) {
  if (!handle) return false;
  // Zero means "now unlocked" when no error is recorded; fixed blocks are never locked.
  SetLastError(NO_ERROR);
  if (GlobalUnlock(handle)) return true;
  const DWORD error = GetLastError();
  return error == NO_ERROR || error == ERROR_NOT_LOCKED;
}

MemHandle globalHandle(const void* pointer) { return pointer ? GlobalHandle(pointer) : nullptr; }

MemHandle globalReAlloc(MemHandle handle, std::size_t bytes, unsigned flags) {
  if (!handle) return nullptr;
  // GMEM_MOVEABLE lets even a fixed block move to where there is room for it.
  return GlobalReAlloc(handle, bytes == 0 ? 1 : bytes, (flags & ~GMEM_ZEROINIT) | GMEM_MOVEABLE);
}

MemHandle globalFree(MemHandle handle) { return handle ? GlobalFree(handle) : nullptr; }

// Large pages need a privilege and memory committed at once here: not worth it for a hint.
void adviseLargePages(void*, std::size_t) {}

// ---- Files ----------------------------------------------------------------------------------
// Files are opened by name with CreateFileA: the legacy open-by-name service with its reopen
// record would cut every name to 128 characters, so it is not used for paths the host hands in.
// A file handle is the HANDLE itself; INVALID_HANDLE_VALUE is kNoFile.
namespace {

HANDLE asHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

bool usable(FileHandle file) { return file != kNoFile && file != 0; }

}  // namespace

static_assert(sizeof(FileHandle) == sizeof(HANDLE));

FileHandle fileOpenRead(const char* name) {
  if (!name || !*name) return kNoFile;
  HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return reinterpret_cast<FileHandle>(h);
}

FileHandle fileCreate(const char* name) {
  if (!name || !*name) return kNoFile;
  HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  return reinterpret_cast<FileHandle>(h);
}

std::int32_t fileRead(FileHandle file, void* buffer, std::int32_t bytes) {
  if (!usable(file) || bytes < 0 || (!buffer && bytes > 0)) return -1;
  auto* p = static_cast<char*>(buffer);
  std::int32_t done = 0;
  while (done < bytes) {
    DWORD n = 0;
    if (!ReadFile(asHandle(file), p + done, static_cast<DWORD>(bytes - done), &n, nullptr))
      return done > 0 ? done : -1;
    if (n == 0) break;
    done += static_cast<std::int32_t>(n);
  }
  return done;
}

std::int32_t fileWrite(FileHandle file, const void* buffer, std::int32_t bytes) {
  if (!usable(file) || bytes < 0 || (!buffer && bytes > 0)) return -1;
  if (fileWriteShouldFail()) return -1;  // a test's failing write
  const auto* p = static_cast<const char*>(buffer);
  std::int32_t done = 0;
  while (done < bytes) {
    DWORD n = 0;
    if (!WriteFile(asHandle(file), p + done, static_cast<DWORD>(bytes - done), &n, nullptr))
      return done > 0 ? done : -1;
    if (n == 0) break;
    done += static_cast<std::int32_t>(n);
  }
  return done;
}

std::int32_t fileSeek(FileHandle file, std::int32_t offset, SeekFrom from) {
  if (!usable(file)) return -1;
  const DWORD method = from == SeekFrom::Begin     ? FILE_BEGIN
                       : from == SeekFrom::Current ? FILE_CURRENT
                                                   : FILE_END;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER at;
  if (!SetFilePointerEx(asHandle(file), distance, &at, method)) return -1;
  if (at.QuadPart < 0 || at.QuadPart > 0x7FFFFFFF) return -1;
  return static_cast<std::int32_t>(at.QuadPart);
}

bool fileClose(FileHandle file) { return usable(file) && CloseHandle(asHandle(file)) != 0; }

bool fileDelete(const char* name) { return name && *name && DeleteFileA(name) != 0; }

bool fileExists(const char* name) {
  return name && *name && GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES;
}

namespace {
// The volume and the file index of an existing file or folder; false when it cannot be opened.
bool fileIdentity(const char* name, BY_HANDLE_FILE_INFORMATION* info) {
  // No access rights are asked for: the identity is readable even while another program holds
  // the file open for writing. Folders open only with the backup-semantics flag.
  HANDLE h = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(h, info) != 0;
  CloseHandle(h);
  return ok;
}
}  // namespace

bool sameFile(const char* a, const char* b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  if (!a || !b || !*a || !*b || !fileIdentity(a, &ia) || !fileIdentity(b, &ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

bool isDirectory(const char* name) {
  if (!name || !*name) return false;
  const DWORD attributes = GetFileAttributesA(name);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// ---- Private profile files ------------------------------------------------------------------
// The system's own profile services, so that a host reading the same file sees the same values.
// The number is read as text and parsed here: the system's integer reader turns negative values
// into 0 on some versions, and every build must read a profile alike.

std::int32_t profileReadInt(const char* file, const char* section, const char* key,
                            std::int32_t defaultValue) {
  if (!file || !section || !key) return defaultValue;
  // A default no profile line can hold tells a missing key from an empty one.
  static const char kMissing[] = "\x01";
  char text[64];
  GetPrivateProfileStringA(section, key, kMissing, text, sizeof text, file);
  if (std::strcmp(text, kMissing) == 0) return defaultValue;
  return textToInt(text);
}

bool profileReadString(const char* file, const char* section, const char* key, char* text,
                       std::int32_t size) {
  if (!text || size <= 0) return false;
  text[0] = 0;
  if (!file || !section || !key) return false;
  static const char kMissing[] = "\x01";
  GetPrivateProfileStringA(section, key, kMissing, text, static_cast<DWORD>(size), file);
  if (std::strcmp(text, kMissing) == 0) {
    text[0] = 0;
    return false;
  }
  return true;
}

bool profileWriteString(const char* file, const char* section, const char* key, const char* value) {
  if (!file || !section || !key || !value) return false;
  return WritePrivateProfileStringA(section, key, value, file) != 0;
}

// ---- Module resources -----------------------------------------------------------------------
namespace {
HINSTANCE keptInstance = nullptr;
}  // namespace

namespace win32 {
void rememberModule(void* instance) { keptInstance = static_cast<HINSTANCE>(instance); }
}  // namespace win32

InstanceHandle moduleHandle() {
  if (keptInstance) return keptInstance;
  // Linked into a program rather than the DLL (the tests), no DllMain ran: the module is the one
  // this code sits in, which carries the same resources.
  HMODULE self = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&keptInstance), &self);
  return self;
}

int loadString(InstanceHandle instance, int id, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = 0;
  if (size == 1) return 0;
  // Resource numbers are 16 bits: status -6 is string 65530.
  const UINT key = static_cast<UINT>(id) & 0xFFFFu;
  int n = LoadStringA(static_cast<HINSTANCE>(instance), key, buffer, size);
  if (n <= 0) {
    buffer[0] = 0;
    return 0;
  }
  if (n > size - 1) n = size - 1;
  buffer[n] = 0;
  return n;
}

// ---- Messages -------------------------------------------------------------------------------
namespace {
MessageHook messageHook = nullptr;
void* messageContext = nullptr;
}  // namespace

void messageBox(const char* caption, const char* text) {
  if (messageHook) {
    messageHook(messageContext, caption ? caption : "", text ? text : "");
    return;
  }
  MessageBoxA(nullptr, text ? text : "", caption ? caption : "", MB_OK | MB_SYSTEMMODAL);
}

void setMessageHook(MessageHook hook, void* context) {
  messageHook = hook;
  messageContext = context;
}

// ---- Display --------------------------------------------------------------------------------

DisplayMetrics displayMetrics() {
  // What a common 96-dpi screen answers; used when there is no display to ask, or it reports a
  // size of 0 mm, which callers divide by.
  const DisplayMetrics fallback{1920, 1080, 508, 286};
  HDC screen = GetDC(nullptr);
  if (!screen) return fallback;
  DisplayMetrics m{GetDeviceCaps(screen, HORZRES), GetDeviceCaps(screen, VERTRES),
                   GetDeviceCaps(screen, HORZSIZE), GetDeviceCaps(screen, VERTSIZE)};
  ReleaseDC(nullptr, screen);
  if (m.pixelsX <= 0 || m.pixelsY <= 0 || m.millimetresX <= 0 || m.millimetresY <= 0)
    return fallback;
  return m;
}

// ---- Multimedia RIFF files ------------------------------------------------------------------
// The host's RIFF handle is an HMMIO open for writing; RiffChunk has MMCKINFO's layout.
static_assert(sizeof(RiffChunk) == sizeof(MMCKINFO));
static_assert(offsetof(RiffChunk, id) == offsetof(MMCKINFO, ckid) &&
              offsetof(RiffChunk, size) == offsetof(MMCKINFO, cksize) &&
              offsetof(RiffChunk, formType) == offsetof(MMCKINFO, fccType) &&
              offsetof(RiffChunk, dataOffset) == offsetof(MMCKINFO, dwDataOffset) &&
              offsetof(RiffChunk, flags) == offsetof(MMCKINFO, dwFlags));
static_assert(kRiffCreateRiff == MMIO_CREATERIFF);

bool riffCreateChunk(RiffHandle file, RiffChunk* chunk, unsigned createFlags) {
  if (!file || !chunk) return false;
  MMCKINFO info;
  std::memcpy(&info, chunk, sizeof info);
  // The size is written when the chunk is ascended out of; start every chunk empty.
  info.cksize = 0;
  if (fileWriteShouldFail()) return false;  // a test's failing write
  const MMRESULT r = mmioCreateChunk(static_cast<HMMIO>(file), &info,
                                     createFlags & (MMIO_CREATERIFF | MMIO_CREATELIST));
  if (r != MMSYSERR_NOERROR) return false;
  std::memcpy(chunk, &info, sizeof info);
  return true;
}

std::int32_t riffWrite(RiffHandle file, const void* data, std::int32_t bytes) {
  if (!file || bytes < 0 || (!data && bytes > 0)) return -1;
  if (bytes == 0) return 0;
  if (fileWriteShouldFail()) return -1;
  return mmioWrite(static_cast<HMMIO>(file), static_cast<const char*>(data), bytes);
}

bool riffAscend(RiffHandle file, RiffChunk* chunk) {
  if (!file || !chunk) return false;
  HMMIO mmio = static_cast<HMMIO>(file);
  MMCKINFO info;
  std::memcpy(&info, chunk, sizeof info);
  // The system writes the size into the file (and pads an odd chunk) but not every version
  // hands it back in the record; take it from the position, as the chunk's owner sees it.
  const LONG end = mmioSeek(mmio, 0, SEEK_CUR);
  if (end < 0 || static_cast<DWORD>(end) < info.dwDataOffset) return false;
  if (fileWriteShouldFail()) return false;  // the size is written here
  if (mmioAscend(mmio, &info, 0) != MMSYSERR_NOERROR) return false;
  info.cksize = static_cast<DWORD>(end) - info.dwDataOffset;
  info.dwFlags = 0;
  std::memcpy(chunk, &info, sizeof info);
  return true;
}

}  // namespace mpeg1::platform
