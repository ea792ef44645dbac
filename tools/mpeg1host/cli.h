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

// Loads the plug-in beside the program, or the one --plugin names (taken from args first).
bool loadPlugin(hostkit::Plugin& plugin, Args& args, const char* argv0);

// One line on stderr, prefixed with the program's name.
int fail(const std::string& message);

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
