/*
 * Parses a subcommand's arguments, guards its output files and carries its messages, exit statuses
 * and stop requests. Args copies the arguments and marks them as used when a look-up takes them,
 * so finish() can refuse the rest and has to come after the look-ups. commonOptions() sets the
 * globals quiet and verbose, which report(), step() and the Progress constructor read, so it has
 * to come before those. FileSet collects names first and judges them together in check(). The
 * signal handler only records a status and restores the default action; the job has to poll
 * stopStatus() to notice it.
 */
#include "tools/mpeg1host/cli.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/platform.h"

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#define isatty _isatty
#define fileno _fileno
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace cli {

const char* programPath = nullptr;

Args::Args(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) items_.emplace_back(argv[i]);
  used_.assign(items_.size(), false);
}

// Matches "--name" and "--name=value" alike, but not a longer option that merely begins the same
// way. It ignores the used marks and sets none, so asking does not count as taking the option.
bool Args::has(const char* name) const {
  const size_t length = std::strlen(name);
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i] == name ||
        (items_[i].size() > length && items_[i].compare(0, length, name) == 0 && items_[i][length] == '='))
      return true;
  return false;
}

// Marks every repetition, so "-y -y" leaves nothing over for finish() to refuse. Only the exact
// spelling counts: "--quiet=1" is not taken here.
bool Args::flag(const char* name) {
  bool seen = false;
  for (size_t i = 0; i < items_.size(); ++i)
    if (!used_[i] && items_[i] == name) {
      used_[i] = true;
      seen = true;
    }
  return seen;
}

// Takes the first unused occurrence and marks its value too, so finish() does not refuse it. A
// repeated option stays unmarked and is reported there. With "--fps=24" the name is 5 characters
// long, so substr(6) gives "24". When the value is missing, the fallback is returned, but failed_
// makes finish() return false.
std::string Args::text(const char* name, const std::string& fallback) {
  const size_t length = std::strlen(name);
  for (size_t i = 0; i < items_.size(); ++i) {
    if (used_[i]) continue;
    // --name=value, as most programs also take it.
    if (items_[i].size() > length && items_[i].compare(0, length, name) == 0 &&
        items_[i][length] == '=') {
      used_[i] = true;
      return items_[i].substr(length + 1);
    }
    if (items_[i] != name) continue;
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

// The fallback is returned without a range check, so a caller may pass one outside low to high to
// recognise an absent option.
long Args::number(const char* name, long fallback, long low, long high) {
  if (!has(name)) return fallback;
  std::string t = text(name);
  char* end = nullptr;
  long v = std::strtol(t.c_str(), &end, 10);
  // A character left at end means trailing text, as in "12x". strtol clamps an overflowing number
  // to LONG_MAX or LONG_MIN, which the range check refuses as long as the limits lie inside those.
  if (t.empty() || *end || v < low || v > high) {
    std::fprintf(stderr, "mpeg1host: %s wants a whole number from %ld to %ld, not '%s'\n", name, low,
                 high, t.c_str());
    failed_ = true;
    return fallback;
  }
  return v;
}

namespace {
// The options every command takes, which have no value: they may stand before the positionals.
bool commonFlag(const std::string& s) {
  // These are the spellings commonOptions() reads. A new common flag has to be added here too, or
  // positional() would stop at it and miss the names behind it.
  static const char* const kFlags[] = {"-y", "-n", "-q", "-v", "--overwrite", "--no-overwrite",
                                       "--quiet", "--verbose"};
  for (const char* f : kFlags)
    if (s == f) return true;
  return false;
}
}  // namespace

// Counts from 0 and skips common flags: in "-y a.mpg b.mpg --fps 24", positional(1) is b.mpg. A
// lone "-" has size 1 and so counts as a positional. The pointer leads into items_ and is valid
// only as long as this Args.
const std::string* Args::positional(size_t n) const {
  size_t k = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    const std::string& s = items_[i];
    if (commonFlag(s)) continue;
    if (s.size() > 1 && s[0] == '-') return nullptr;  // positionals come before the options
    if (k++ == n) return &s;
  }
  return nullptr;
}

bool Args::wantsHelp(const char* help) {
  // The single | evaluates both calls, so both spellings are marked as used; || would skip the
  // second.
  const bool asked = flag("--help") | flag("-h");
  if (asked) std::fputs(help, stdout);
  return asked;
}

const std::string* Args::required(size_t n, const char* help) const {
  const std::string* p = positional(n);
  if (!p) std::fputs(help, stderr);
  return p;
}

// Marks the leading positionals by the same rule as positional(), then reports each argument still
// unmarked. In "a.mpg --fps 24 extra" the loop stops at --fps, so "extra" is refused. Common flags
// are not marked here; commonOptions() must have taken them. An earlier failure in text() or
// number() also makes the result false.
bool Args::finish(const char* command) {
  size_t k = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    const std::string& s = items_[i];
    if (commonFlag(s)) continue;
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

bool quiet = false, verbose = false;

bool commonOptions(Args& args, Common& common) {
  common.overwrite = args.flag("--overwrite", "-y");
  common.noOverwrite = args.flag("--no-overwrite", "-n");
  common.quiet = args.flag("--quiet", "-q");
  common.verbose = args.flag("--verbose", "-v");
  if (common.overwrite && common.noOverwrite) {
    usageError("give -y (--overwrite) or -n (--no-overwrite), not both");
    return false;
  }
  if (common.quiet && common.verbose) {
    usageError("give -q (--quiet) or -v (--verbose), not both");
    return false;
  }
  // Set only after both checks, so a refused command line leaves the globals as they were.
  quiet = common.quiet;
  verbose = common.verbose;
  return true;
}

void report(const char* format, ...) {
  if (quiet) return;
  va_list list;
  va_start(list, format);
  std::vprintf(format, list);
  va_end(list);
}

// Adds the prefix and the line end itself, so the format should carry neither.
void step(const char* format, ...) {
  if (!verbose) return;
  std::fputs("mpeg1host: ", stderr);
  va_list list;
  va_start(list, format);
  std::vfprintf(stderr, format, list);
  va_end(list);
  std::fputc('\n', stderr);
}

namespace {
// The type that a signal handler may write while the program reads it; volatile makes stopStatus()
// fetch it anew on each poll.
volatile std::sig_atomic_t stopAsked = 0;

extern "C" void onStopSignal(int signal) {
  // These are 128 plus the signal number, as shells report it: SIGINT is 2 and gives 130, SIGTERM
  // is 15 and gives 143.
  stopAsked = signal == SIGINT ? 130 : 143;
  // The next one is not caught: a job that does not stop can still be ended.
  std::signal(signal, SIG_DFL);
}
}  // namespace

void catchStopSignals() {
  std::signal(SIGINT, onStopSignal);
  std::signal(SIGTERM, onStopSignal);
}

int stopStatus() { return stopAsked; }

// Looks at a link itself rather than its target, so a dangling link counts as existing. An error
// gives false instead of an exception.
bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

namespace {
// The name as the file system would resolve it, for comparing names of files not yet made.
std::string resolved(const std::string& path) {
  std::error_code ec;
  // weakly_canonical resolves the part of the path that exists and appends the rest, so an output
  // not yet made can still be compared.
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? path : p.lexically_normal().string();
}

// Names alone settle it for files not yet made; the platform's comparison adds existing files
// reached by two different names, such as hard links.
bool sameName(const std::string& a, const std::string& b) {
  return resolved(a) == resolved(b) || mpeg1::platform::sameFile(a.c_str(), b.c_str());
}

// Both ends are needed: the question goes to stderr and the answer comes from stdin.
bool interactive() { return isatty(fileno(stdin)) && isatty(fileno(stderr)); }

bool askToReplace(const std::string& path) {
  std::fprintf(stderr, "mpeg1host: %s exists. Replace it? [y/N] ", path.c_str());
  std::fflush(stderr);
  char line[64];
  // The end of input counts as no, and so does an empty line, because only the first character is
  // looked at.
  if (!std::fgets(line, sizeof line, stdin)) return false;
  return line[0] == 'y' || line[0] == 'Y';
}
}  // namespace

void FileSet::input(const std::string& path) {
  if (path != "-" && !path.empty()) inputs_.push_back(path);
}

void FileSet::output(const std::string& path) {
  if (path != "-" && !path.empty()) outputs_.push_back(path);
}

// Settles clashes between names first and looks at existing files afterwards, so the user is not
// asked about replacing a file for a job that is refused anyway. A clash with an input gives
// status 1, two equal outputs give 2. `status` is left alone on success.
bool FileSet::check(int& status) const {
  for (size_t i = 0; i < outputs_.size(); ++i) {
    const std::string& out = outputs_[i];
    for (const std::string& in : inputs_)
      if (sameName(out, in)) {
        status = fail(out == in ? out + " is this job's input and its output; choose another output name"
                                : out + " is the same file as the input " + in +
                                      "; choose another output name");
        return false;
      }
    // Comparing only with earlier outputs tests each pair once and never a name with itself.
    for (size_t j = 0; j < i; ++j)
      if (sameName(out, outputs_[j])) {
        status = usageError(out + " would be written twice (as " + outputs_[j] +
                            "); choose other names");
        return false;
      }
  }
  for (const std::string& out : outputs_) {
    if (!exists(out)) continue;
    std::error_code ec;
    // Comes before the overwrite test, so -y does not let a folder through.
    if (fs::is_directory(out, ec)) {
      status = fail(out + " is a folder; the output must be a file name");
      return false;
    }
    if (common_.overwrite) continue;
    // With -n, without a terminal or after a refusal, control falls through to the failure below.
    if (!common_.noOverwrite && interactive() && askToReplace(out)) continue;
    status = fail(out + " exists; give -y (--overwrite) to replace it");
    return false;
  }
  return true;
}

// For "out/a.mpg", suffix ".tmp" and process 41 the first candidate is "out/.a.mpg.41-0.tmp"; the
// counter rises while the name is taken. The suffix brings its own dot. The file is not created
// here.
std::string freeNameBeside(const std::string& path, const std::string& suffix) {
  fs::path p(path);
  const fs::path dir = p.parent_path();
  const std::string leaf = p.filename().string();
  for (int n = 0;; ++n) {
    const std::string name = "." + leaf + "." + std::to_string(static_cast<long>(getpid())) + "-" +
                             std::to_string(n) + suffix;
    const std::string candidate = (dir / name).string();
    if (!exists(candidate)) return candidate;
  }
}

std::string tempFile(const std::string& leaf) {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  // Without a usable temporary folder, the scratch file goes to the current one.
  if (ec) dir = ".";
  return (dir / ("mpeg1host-" + std::to_string(static_cast<long>(getpid())) + "-" + leaf)).string();
}

bool moveOver(const std::string& from, const std::string& to, std::string& error) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) error = "cannot move " + from + " to " + to + ": " + ec.message();
  return !ec;
}

std::string writeFailure(int error) {
  switch (error) {
    case ENOSPC:
#if defined(EDQUOT)
    case EDQUOT:
#endif
      return "the disk is full";
    case EROFS: return "the disk is read-only";
    case EACCES:
    case EPERM: return "the folder is not writable";
    case ENOENT: return "the folder does not exist";
    // Zero means the system recorded no reason, so the text stays general.
    case 0: return "the disk is full or not writable";
    default: return std::strerror(error);
  }
}

// Takes --plugin from args, so it has to run before Args::finish(), which would otherwise refuse
// that option.
bool loadPlugin(hostkit::Plugin& plugin, Args& args, const char* argv0) {
  std::string path = args.text("--plugin", hostkit::Plugin::besideProgram(argv0));
  if (!plugin.load(path)) {
    fail("cannot load the plug-in: " + plugin.error());
    return false;
  }
  return true;
}

// Returns the status so that a caller can report and leave in one statement.
int fail(const std::string& message) {
  std::fprintf(stderr, "mpeg1host: %s\n", message.c_str());
  return kExitFailure;
}

int usageError(const std::string& message) {
  std::fprintf(stderr, "mpeg1host: %s\n", message.c_str());
  return kExitUsage;
}

// A total of zero or less becomes 1, which keeps update() from dividing by zero, and also turns
// drawing off.
Progress::Progress(const char* label, long total)
    : label_(label), total_(total > 0 ? total : 1),
      tty_(total > 0 && !quiet && isatty(fileno(stderr)) != 0) {}

void Progress::update(long done) {
  if (!tty_) return;
  int pct = static_cast<int>(done * 100 / total_);
  // Redraws only when the whole percentage changes, however often a job calls this.
  if (pct == last_) return;
  last_ = pct;
  const int width = 30;
  // At 60 of 240, pct is 25 and fill is 7: the precision cuts the # string to 7 and the empty
  // string is padded to 23 blanks.
  int fill = pct * width / 100;
  std::fprintf(stderr, "\r%-8s [%.*s%*s] %3d%%", label_.c_str(), fill,
               "##############################", width - fill, "", pct);
  std::fflush(stderr);
}

void Progress::finish() {
  // Wipes the bar only if one was drawn. A label of up to 8 characters makes a line of 46 columns,
  // which the 50 blanks cover.
  if (tty_ && last_ >= 0) std::fprintf(stderr, "\r%*s\r", 50, "");
}

}  // namespace cli
