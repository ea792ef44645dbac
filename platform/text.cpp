// Path and text helpers that behave the same on every platform (the module's own runtime
// library, so that both builds split names and format numbers alike).
#include <cstring>

#include "platform/platform.h"

namespace mpeg1::platform {
namespace {

void copyCut(char* out, int size, const char* from, std::size_t n) {
  if (!out || size <= 0) return;
  if (n > static_cast<std::size_t>(size - 1)) n = static_cast<std::size_t>(size - 1);
  std::memcpy(out, from, n);
  out[n] = 0;
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

void pathSplit(const char* path, char* drive, char* dir, char* base, char* ext) {
  if (!path) path = "";
  const char* p = path;
  std::size_t len = std::strlen(path);
  if (len >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    if (drive) copyCut(drive, 3, path, 2);
    p += 2;
    len -= 2;
  } else if (drive) {
    drive[0] = 0;
  }
  // The directory runs to the last separator, inclusive.
  std::size_t lastSep = 0;
  bool hasSep = false;
  for (std::size_t i = 0; i < len; ++i)
    if (isSeparator(p[i])) {
      lastSep = i;
      hasSep = true;
    }
  std::size_t dirLen = hasSep ? lastSep + 1 : 0;
  if (dir) copyCut(dir, kMaxPath, p, dirLen);
  const char* name = p + dirLen;
  std::size_t nameLen = len - dirLen;
  // The extension starts at the last dot of the name; a name that is only a dot-prefix
  // (".profile") has no extension.
  std::size_t dot = nameLen;
  for (std::size_t i = nameLen; i > 0; --i)
    if (name[i - 1] == '.') {
      dot = i - 1;
      break;
    }
  if (dot == 0) dot = nameLen;
  if (base) copyCut(base, kMaxPath, name, dot);
  if (ext) copyCut(ext, kMaxPath, name + dot, nameLen - dot);
}

void pathCompose(char* out, const char* drive, const char* dir, const char* base,
                 const char* ext) {
  if (!out) return;
  std::size_t n = 0;
  auto append = [&](const char* s) {
    if (!s) return;
    while (*s && n < static_cast<std::size_t>(kMaxPath - 1)) out[n++] = *s++;
  };
  append(drive);
  append(dir);
  if (dir && *dir && !isSeparator(dir[std::strlen(dir) - 1]) && n < kMaxPath - 1) out[n++] = '\\';
  append(base);
  if (ext && *ext && *ext != '.' && n < kMaxPath - 1) out[n++] = '.';
  append(ext);
  out[n] = 0;
}

int formatInt(char* out, int size, const char* pattern, std::int32_t value) {
  if (!out || size <= 0) return 0;
  int n = 0;
  auto put = [&](char c) {
    if (n < size - 1) out[n++] = c;
  };
  bool used = false;
  for (const char* p = pattern ? pattern : ""; *p; ++p) {
    if (*p != '%') {
      put(*p);
      continue;
    }
    if (p[1] == '%') {
      put('%');
      ++p;
      continue;
    }
    const char* q = p + 1;
    bool zero = false;
    if (*q == '0') {
      zero = true;
      ++q;
    }
    int width = 0;
    while (*q >= '0' && *q <= '9') width = width * 10 + (*q++ - '0');
    if (width > 32) width = 32;
    char conv = *q;
    if (used || (conv != 'd' && conv != 'i' && conv != 'u' && conv != 'x' && conv != 'X')) {
      put('%');
      continue;
    }
    used = true;
    char digits[40];
    int k = 0;
    bool negative = false;
    std::uint32_t v;
    unsigned radix = (conv == 'x' || conv == 'X') ? 16 : 10;
    if ((conv == 'd' || conv == 'i') && value < 0) {
      negative = true;
      v = 0u - static_cast<std::uint32_t>(value);
    } else {
      v = static_cast<std::uint32_t>(value);
    }
    const char* alphabet = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
      digits[k++] = alphabet[v % radix];
      v /= radix;
    } while (v);
    int total = k + (negative ? 1 : 0);
    if (negative) put('-');
    for (int i = total; i < width; ++i) put(zero ? '0' : ' ');
    while (k) put(digits[--k]);
    p = q;
  }
  out[n] = 0;
  return n;
}

std::int32_t textToInt(const char* text) {
  if (!text) return 0;
  while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  std::uint32_t v = 0;
  while (*text >= '0' && *text <= '9') v = v * 10u + static_cast<std::uint32_t>(*text++ - '0');
  return static_cast<std::int32_t>(negative ? 0u - v : v);
}

std::uint32_t fourCC(const char* text) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    unsigned char c = (text && text[0] && i < static_cast<int>(std::strlen(text)))
                          ? static_cast<unsigned char>(text[i]) : ' ';
    v |= static_cast<std::uint32_t>(c) << (8 * i);
  }
  return v;
}

}  // namespace mpeg1::platform
