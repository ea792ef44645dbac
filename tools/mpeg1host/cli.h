// What every mpeg1host subcommand shares: options, the plug-in, progress and errors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/hostkit/hostkit.h"

namespace cli {

// The command line after the subcommand's name, with typed look-ups of "--name value" options.
class Args {
 public:
  Args(int argc, char** argv);
  // The n-th argument that is not an option or an option's value.
  const std::string* positional(size_t n) const;
  // True, with `help` printed on standard output, when --help or -h was given.
  bool wantsHelp(const char* help);
  // The n-th positional argument; none, with `help` printed on standard error, when missing.
  const std::string* required(size_t n, const char* help) const;
  bool flag(const char* name);
  // A flag with a short spelling as well, such as --overwrite and -y.
  bool flag(const char* name, const char* shortName) { return flag(name) | flag(shortName); }
  // The value after --name; `present` tells whether the option was given.
  std::string text(const char* name, const std::string& fallback = "");
  bool has(const char* name) const;
  long number(const char* name, long fallback, long low, long high);
  // Everything used so far; an unknown option left over is an error.
  bool finish(const char* command);
  bool failed() const { return failed_; }

 private:
  std::vector<std::string> items_;
  std::vector<bool> used_;
  std::vector<std::string> positional_;
  bool failed_ = false;
};

// The options every subcommand takes: -y/--overwrite, -n/--no-overwrite, -q/--quiet and
// -v/--verbose. False, with a message, for a contradiction (the usage error of status 2).
struct Common {
  bool overwrite = false;    // replace existing outputs without asking
  bool noOverwrite = false;  // never replace them, and do not ask
  bool quiet = false;        // errors only
  bool verbose = false;      // what the job does, step by step, on stderr
};
bool commonOptions(Args& args, Common& common);
// The verbosity that commonOptions chose, for the messages of every part of the program.
extern bool quiet, verbose;

// What a successful job reports on stdout (nothing with --quiet), and the steps that --verbose
// tells on stderr.
void report(const char* format, ...);
void step(const char* format, ...);

// Exit statuses.
inline constexpr int kExitFailure = 1, kExitUsage = 2;

// SIGINT and SIGTERM end the job at its next step instead of killing the process: the job then
// ends through the plug-in, removes what it had begun and exits with stopStatus(). A second
// signal ends the process at once.
void catchStopSignals();
// 0 while no stop was asked for; then the exit status it asks for (130 or 143).
int stopStatus();

// The files a job reads and writes, checked before anything is opened: an output that is one of
// the inputs (under any name: the same device and inode, or volume and file index) or another of
// the outputs is refused, and an existing output is replaced only with --overwrite (on a
// terminal without -n the user is asked).
class FileSet {
 public:
  explicit FileSet(const Common& common) : common_(common) {}
  void input(const std::string& path);  // "-" (a standard stream) is nothing to compare
  void output(const std::string& path);
  // True when the job may go ahead; otherwise the message is shown and `status` is set.
  bool check(int& status) const;

 private:
  const Common& common_;
  std::vector<std::string> inputs_, outputs_;
};

// True when `path` is a file (or anything else) that exists.
bool exists(const std::string& path);
// A name in the folder of `path` that names no file yet, for a file written there before it is
// whole: ".NAME.PID-N.SUFFIX". Renaming it over its target later is then one step of the
// file system, and a failed job leaves the target as it was.
std::string freeNameBeside(const std::string& path, const std::string& suffix);
// A name in the temporary folder for this process's scratch file `leaf`: two programs running at
// once never share one.
std::string tempFile(const std::string& leaf);
// Moves `from` to `to`, replacing `to`; false with the reason in `error`.
bool moveOver(const std::string& from, const std::string& to, std::string& error);
// What the system says about the last failed write (the disk is full, the folder is read-only).
std::string writeFailure(int error);

// Loads the plug-in beside the program, or the one --plugin names (taken from args first).
bool loadPlugin(hostkit::Plugin& plugin, Args& args, const char* argv0);

// One line on stderr, prefixed with the program's name; the result is the failure status 1.
int fail(const std::string& message);
// The same for a usage error: status 2.
int usageError(const std::string& message);

// A progress bar on stderr, drawn only when stderr is a terminal.
class Progress {
 public:
  Progress(const char* label, long total);
  void update(long done);
  void finish();

 private:
  std::string label_;
  long total_;
  bool tty_;
  int last_ = -1;
};

// The program's own path, for finding the plug-in beside it.
extern const char* programPath;

}  // namespace cli
