// POSIX backend of the platform layer.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fault_hook.h"
#include "platform/platform.h"

namespace mpeg1::platform {

// ---- Global memory blocks -------------------------------------------------------------------
// Blocks do not move here, so handle and pointer are the same and locking is a no-op.

MemHandle globalAlloc(unsigned flags, std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  return (flags & kMemZeroInit) ? std::calloc(1, bytes) : std::malloc(bytes);
}

void* globalLock(MemHandle handle) { return handle; }
bool globalUnlock(MemHandle) { return true; }
MemHandle globalHandle(const void* pointer) { return const_cast<void*>(pointer); }

MemHandle globalReAlloc(MemHandle handle, std::size_t bytes, unsigned) {
  return std::realloc(handle, bytes == 0 ? 1 : bytes);
}

MemHandle globalFree(MemHandle handle) {
  std::free(handle);
  return nullptr;
}

void adviseLargePages(void* block, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
  const std::uintptr_t end = (start + bytes) & ~(kLargePageBytes - 1);
  if (!block || end <= first) return;
  // Refused where the kernel has no such pages: the block works as it is.
  ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

// ---- Files ----------------------------------------------------------------------------------

FileHandle fileOpenRead(const char* name) {
  if (!name) return kNoFile;
  int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  return fd < 0 ? kNoFile : fd;
}

FileHandle fileCreate(const char* name) {
  if (!name) return kNoFile;
  int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return fd < 0 ? kNoFile : fd;
}

std::int32_t fileRead(FileHandle file, void* buffer, std::int32_t bytes) {
  if (file < 0 || bytes < 0) return -1;
  auto* p = static_cast<char*>(buffer);
  std::int32_t done = 0;
  while (done < bytes) {
    ssize_t n = ::read(static_cast<int>(file), p + done, static_cast<size_t>(bytes - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? done : -1;
    }
    if (n == 0) break;
    done += static_cast<std::int32_t>(n);
  }
  return done;
}

std::int32_t fileWrite(FileHandle file, const void* buffer, std::int32_t bytes) {
  if (file < 0 || bytes < 0) return -1;
  if (fileWriteShouldFail()) return -1;  // a test's failing write
  const auto* p = static_cast<const char*>(buffer);
  std::int32_t done = 0;
  while (done < bytes) {
    ssize_t n = ::write(static_cast<int>(file), p + done, static_cast<size_t>(bytes - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? done : -1;
    }
    if (n == 0) break;
    done += static_cast<std::int32_t>(n);
  }
  return done;
}

std::int32_t fileSeek(FileHandle file, std::int32_t offset, SeekFrom from) {
  if (file < 0) return -1;
  int whence = from == SeekFrom::Begin ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(static_cast<int>(file), offset, whence);
  if (r < 0 || r > 0x7FFFFFFF) return -1;
  return static_cast<std::int32_t>(r);
}

bool fileClose(FileHandle file) {
  if (file < 0) return false;
  return ::close(static_cast<int>(file)) == 0;
}

bool fileDelete(const char* name) { return name && ::unlink(name) == 0; }

bool fileExists(const char* name) {
  struct stat st;
  return name && ::stat(name, &st) == 0;
}

bool sameFile(const char* a, const char* b) {
  struct stat sa, sb;
  if (!a || !b || ::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool isDirectory(const char* name) {
  struct stat st;
  return name && ::stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- Private profile files ------------------------------------------------------------------
namespace {

std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool sameText(const std::string& a, const char* b) {
  std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool readLines(const char* file, std::vector<std::string>& lines) {
  FILE* f = std::fopen(file, "rb");
  if (!f) return false;
  std::string line;
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  if (!line.empty()) {
    if (line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  std::fclose(f);
  return true;
}

// "[name]" gives true and the trimmed name.
bool sectionHeader(const std::string& line, std::string& name) {
  std::string t = trim(line);
  if (t.size() < 2 || t.front() != '[') return false;
  std::size_t close = t.find(']');
  if (close == std::string::npos) return false;
  name = trim(t.substr(1, close - 1));
  return true;
}

// "key = value" gives true with the trimmed key and value; comments and blanks give false.
bool keyLine(const std::string& line, std::string& key, std::string& value) {
  std::string t = trim(line);
  if (t.empty() || t[0] == ';' || t[0] == '#' || t[0] == '[') return false;
  std::size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  key = trim(t.substr(0, eq));
  value = trim(t.substr(eq + 1));
  return true;
}

// The value of the key in the section, trimmed; false when the file, section or key is missing.
bool findProfileValue(const char* file, const char* section, const char* key, std::string& value) {
  std::vector<std::string> lines;
  if (!file || !section || !key || !readLines(file, lines)) return false;
  bool inSection = false;
  for (const std::string& line : lines) {
    std::string name, k;
    if (sectionHeader(line, name)) {
      inSection = sameText(name, section);
      continue;
    }
    if (inSection && keyLine(line, k, value) && sameText(k, key)) return true;
  }
  return false;
}

}  // namespace

std::int32_t profileReadInt(const char* file, const char* section, const char* key,
                            std::int32_t defaultValue) {
  std::string value;
  return findProfileValue(file, section, key, value) ? textToInt(value.c_str()) : defaultValue;
}

bool profileReadString(const char* file, const char* section, const char* key, char* text,
                       std::int32_t size) {
  if (!text || size <= 0) return false;
  text[0] = 0;
  std::string value;
  if (!findProfileValue(file, section, key, value)) return false;
  const std::size_t n = std::min(value.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(text, value.data(), n);
  text[n] = 0;
  return true;
}

bool profileWriteString(const char* file, const char* section, const char* key, const char* value) {
  if (!file || !section || !key || !value) return false;
  std::vector<std::string> lines;
  readLines(file, lines);
  const std::string entry = std::string(key) + "=" + value;
  bool inSection = false, done = false;
  std::size_t lastOfSection = 0;  // index after the last line of our section
  bool sectionFound = false;
  for (std::size_t i = 0; i < lines.size() && !done; ++i) {
    std::string name, k, v;
    if (sectionHeader(lines[i], name)) {
      inSection = sameText(name, section);
      if (inSection) {
        sectionFound = true;
        lastOfSection = i + 1;
      }
      continue;
    }
    if (!inSection) continue;
    if (keyLine(lines[i], k, v) && sameText(k, key)) {
      lines[i] = entry;
      done = true;
    } else if (!trim(lines[i]).empty()) {
      lastOfSection = i + 1;
    }
  }
  if (!done) {
    if (sectionFound) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastOfSection), entry);
    } else {
      std::string header(1, '[');
      header.append(section).push_back(']');
      lines.push_back(header);
      lines.push_back(entry);
    }
  }
  // Write a sibling file first and move it into place, so a failure leaves the old file whole.
  std::string tmp = std::string(file) + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = true;
  // Every byte of the other lines as it was, NULs included: a line cut at one could lose the
  // ']' of its section header and move the keys below it into another section.
  for (const std::string& line : lines) {
    if (std::fwrite(line.data(), 1, line.size(), f) != line.size() || std::fputc('\n', f) == EOF)
      ok = false;
  }
  if (std::fclose(f) != 0) ok = false;
  if (!ok || std::rename(tmp.c_str(), file) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

// ---- Module resources -----------------------------------------------------------------------
namespace {

struct StringResource {
  int id;
  const char* text;
};

constexpr StringResource kStrings[] = {
#define STRING(id, text) {id, text},
#include "resources/strings.def"
#undef STRING
};

int moduleAnchor;

}  // namespace

InstanceHandle moduleHandle() { return &moduleAnchor; }

int loadString(InstanceHandle, int id, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = 0;
  const int key = id & 0xFFFF;  // resource numbers are 16 bits, as on Windows
  for (const StringResource& s : kStrings) {
    if (s.id != key) continue;
    int n = static_cast<int>(std::strlen(s.text));
    if (n > size - 1) n = size - 1;
    std::memcpy(buffer, s.text, static_cast<std::size_t>(n));
    buffer[n] = 0;
    return n;
  }
  return 0;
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
  std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
}

void setMessageHook(MessageHook hook, void* context) {
  messageHook = hook;
  messageContext = context;
}

// ---- Display --------------------------------------------------------------------------------
// A headless machine has no display to ask; answer as a common 96-dpi screen does.
DisplayMetrics displayMetrics() { return DisplayMetrics{1920, 1080, 508, 286}; }

}  // namespace mpeg1::platform

// ---- Multimedia RIFF files ------------------------------------------------------------------
// The host's RIFF handle is a file descriptor open for writing and seeking, held in the pointer.
// Chunks are written in place; the size of each is filled in when it is ascended out of.
namespace mpeg1::platform {
namespace {

int riffFd(RiffHandle file) { return static_cast<int>(reinterpret_cast<std::intptr_t>(file)); }

bool writeAll(int fd, const void* data, std::size_t n) {
  return fileWrite(fd, data, static_cast<std::int32_t>(n)) == static_cast<std::int32_t>(n);
}

void putLe32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

bool riffCreateChunk(RiffHandle file, RiffChunk* chunk, unsigned createFlags) {
  int fd = riffFd(file);
  if (fd < 0 || !chunk) return false;
  off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) return false;
  unsigned char head[12];
  const bool riff = (createFlags & kRiffCreateRiff) != 0;
  putLe32(head, riff ? fourCC("RIFF") : chunk->id);
  putLe32(head + 4, 0);
  putLe32(head + 8, chunk->formType);
  if (!writeAll(fd, head, riff ? 12 : 8)) return false;
  if (riff) chunk->id = fourCC("RIFF");
  chunk->size = riff ? 4 : 0;
  chunk->dataOffset = static_cast<std::uint32_t>(at) + 8;
  chunk->flags = 1;  // the size is to be written at ascend
  return true;
}

std::int32_t riffWrite(RiffHandle file, const void* data, std::int32_t bytes) {
  return fileWrite(riffFd(file), data, bytes);
}

bool riffAscend(RiffHandle file, RiffChunk* chunk) {
  int fd = riffFd(file);
  if (fd < 0 || !chunk) return false;
  off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end < 0 || static_cast<std::uint32_t>(end) < chunk->dataOffset) return false;
  std::uint32_t size = static_cast<std::uint32_t>(end) - chunk->dataOffset;
  unsigned char le[4];
  putLe32(le, size);
  if (::lseek(fd, static_cast<off_t>(chunk->dataOffset) - 4, SEEK_SET) < 0 || !writeAll(fd, le, 4))
    return false;
  if (::lseek(fd, end, SEEK_SET) < 0) return false;
  if (size & 1) {  // chunks are padded to an even size
    unsigned char zero = 0;
    if (!writeAll(fd, &zero, 1)) return false;
  }
  chunk->size = size;
  chunk->flags = 0;
  return true;
}

}  // namespace mpeg1::platform
