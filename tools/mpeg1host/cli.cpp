#include "tools/mpeg1host/cli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace cli {

const char* programPath = nullptr;

Args::Args(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) items_.emplace_back(argv[i]);
  used_.assign(items_.size(), false);
}

bool Args::has(const char* name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i] == name) return true;
  return false;
}

bool Args::flag(const char* name) {
  bool seen = false;
  for (size_t i = 0; i < items_.size(); ++i)
    if (!used_[i] && items_[i] == name) {
      used_[i] = true;
      seen = true;
    }
  return seen;
}

std::string Args::text(const char* name, const std::string& fallback) {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (used_[i] || items_[i] != name) continue;
    used_[i] = true;
    if (i + 1 >= items_.size()) {
      std::fprintf(stderr, "mpeg1host: %s needs a value\n", name);
      failed_ = true;
      return fallback;
    }
    used_[i + 1] = true;
    return items_[i + 1];
  }
  return fallback;
}

long Args::number(const char* name, long fallback, long low, long high) {
  if (!has(name)) return fallback;
  std::string t = text(name);
  char* end = nullptr;
  long v = std::strtol(t.c_str(), &end, 10);
  if (t.empty() || *end || v < low || v > high) {
    std::fprintf(stderr, "mpeg1host: %s wants a whole number from %ld to %ld, not '%s'\n", name, low,
                 high, t.c_str());
    failed_ = true;
    return fallback;
  }
  return v;
}

const std::string* Args::positional(size_t n) const {
  size_t k = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    const std::string& s = items_[i];
    if (s.size() > 1 && s[0] == '-') return nullptr;  // positionals come before the options
    if (k++ == n) return &s;
  }
  return nullptr;
}

bool Args::wantsHelp(const char* help) {
  const bool asked = flag("--help") | flag("-h");
  if (asked) std::fputs(help, stdout);
  return asked;
}

const std::string* Args::required(size_t n, const char* help) const {
  const std::string* p = positional(n);
  if (!p) std::fputs(help, stderr);
  return p;
}

bool Args::finish(const char* command) {
  size_t k = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    const std::string& s = items_[i];
    if (s.size() > 1 && s[0] == '-') break;
    used_[i] = true;
    ++k;
  }
  for (size_t i = 0; i < items_.size(); ++i)
    if (!used_[i]) {
      std::fprintf(stderr, "mpeg1host %s: unexpected argument '%s' (see mpeg1host %s --help)\n",
                   command, items_[i].c_str(), command);
      failed_ = true;
    }
  return !failed_;
}

bool loadPlugin(hostkit::Plugin& plugin, Args& args, const char* argv0) {
  std::string path = args.text("--plugin", hostkit::Plugin::besideProgram(argv0));
  if (!plugin.load(path)) {
    fail("cannot load the plug-in: " + plugin.error());
    return false;
  }
  return true;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "mpeg1host: %s\n", message.c_str());
  return 1;
}

Progress::Progress(const char* label, long total)
    : label_(label), total_(total > 0 ? total : 1), tty_(isatty(fileno(stderr)) != 0) {}

void Progress::update(long done) {
  if (!tty_) return;
  int pct = static_cast<int>(done * 100 / total_);
  if (pct == last_) return;
  last_ = pct;
  const int width = 30;
  int fill = pct * width / 100;
  std::fprintf(stderr, "\r%-8s [%.*s%*s] %3d%%", label_.c_str(), fill,
               "##############################", width - fill, "", pct);
  std::fflush(stderr);
}

void Progress::finish() {
  if (tty_ && last_ >= 0) std::fprintf(stderr, "\r%*s\r", 50, "");
}

}  // namespace cli
