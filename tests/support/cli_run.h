// Runs the command-line tool (orvane-cli of the build folder), or another
// program of the build folder, for a test.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/spawn.h"

namespace testutil {

struct CliRun {
  int status = -1;
  std::vector<std::string> lines;     // standard output
  std::vector<std::string> errLines;  // standard error
};

inline std::vector<std::string> splitLines(const std::string& out) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < out.size();) {
    size_t nl = out.find('\n', at);
    if (nl == std::string::npos) nl = out.size();
    lines.push_back(out.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

// Runs `exe` with HOME in `home`, PATH the system's and nothing else in the
// environment (no display either); both output streams split into lines.
inline CliRun runProgram(const std::string& exe, const std::vector<std::string>& args, const std::string& home) {
  CliRun run;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return run;
  }
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  SpawnIo io;
  io.out = out[1];
  io.err = err[1];
  io.env = std::vector<std::string>{"HOME=" + home, "PATH=/usr/bin:/bin"};
  const pid_t pid = spawnProgram(std::move(argv), io);
  close(out[1]);
  close(err[1]);
  std::string text[2];
  if (pid > 0) {
    // Both streams at once, so that neither can fill up and stall the program.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    for (int open = 2; open > 0 && poll(fds, 2, -1) > 0;) {
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buf[4096];
        const ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          text[i].append(buf, static_cast<size_t>(n));
        } else {
          fds[i].fd = -1;
          --open;
        }
      }
    }
  }
  close(out[0]);
  close(err[0]);
  if (pid <= 0) return run;
  int st = 0;
  waitpid(pid, &st, 0);
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  run.lines = splitLines(text[0]);
  run.errLines = splitLines(text[1]);
  return run;
}

// Runs orvane-cli with HOME in `home`.
inline CliRun cli(const std::vector<std::string>& args, const std::string& home) {
  return runProgram(ORVL_BINARY_DIR "/orvane-cli", args, home);
}

}  // namespace testutil
