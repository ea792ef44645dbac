// Runs a piece of code, or a program, in a child process whose standard input, output and error
// are a pseudo-terminal, and lets a test type into it and read what it shows, as a person at a
// terminal would. Every wait has a deadline, so a form that never asks fails the test instead of
// hanging it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace uitest {

class PtyChild {
 public:
  static constexpr int kDeadlineMs = 10000;

  ~PtyChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  // Runs `body` in the child; its result is the child's exit status.
  bool start(const std::function<int()>& body) {
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ < 0) return false;
    if (pid_ == 0) ::_exit(body());
    return true;
  }

  // Runs a program in the child.
  bool exec(const std::vector<std::string>& argv) {
    return start([argv] {
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      return 127;
    });
  }

  // Waits until `text` appears after what the last expect() matched; false at the deadline or
  // when the child closed the terminal first.
  bool expect(const std::string& text) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    for (;;) {
      std::size_t at = screen_.find(text, mark_);
      if (at != std::string::npos) {
        mark_ = at + text.size();
        return true;
      }
      if (!readSome(until)) return false;
    }
  }

  void type(const std::string& keys) {
    std::size_t done = 0;
    while (done < keys.size()) {
      ssize_t n = ::write(master_, keys.data() + done, keys.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  // Reads what is left and waits for the child: its exit status, or -1 if it did not end in time
  // (it is killed then) or ended by a signal.
  int finish() {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (readSome(until)) {
    }
    for (;;) {
      int status = 0;
      pid_t got = ::waitpid(pid_, &status, WNOHANG);
      if (got == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() > until) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return -1;
      }
      ::usleep(10000);
    }
  }

  const std::string& screen() const { return screen_; }

 private:
  bool readSome(std::chrono::steady_clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    until - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    pollfd p{master_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready <= 0) return false;
    char buffer[4096];
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;  // EIO once the child has closed its side
    screen_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  std::string screen_;
  std::size_t mark_ = 0;
};

}  // namespace uitest
