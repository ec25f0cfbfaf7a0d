// Starting programs for tests: one posix_spawn, with the child's standard
// output and error optionally sent into descriptors of ours, and a child that
// is killed and waited for when its object goes.
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace testutil {

struct SpawnIo {
  int out = -1;  // the child's standard output goes into this descriptor (-1: ours)
  int err = -1;  // the child's standard error likewise
  std::optional<std::vector<std::string>> env;  // "NAME=value" entries; none given: ours
  bool searchPath = false;                      // find argv[0] on PATH
};

// Starts argv[0] with `argv`: the child's pid, or -1 when it could not start.
// Descriptors of ours without close-on-exec stay open in the child.
inline pid_t spawnProgram(std::vector<std::string> argv, const SpawnIo& io = {}) {
  if (argv.empty()) return -1;
  std::vector<char*> av, ev;
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  std::vector<std::string> env = io.env.value_or(std::vector<std::string>{});
  for (auto& e : env) ev.push_back(e.data());
  ev.push_back(nullptr);
  char** envp = io.env ? ev.data() : environ;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (io.out >= 0) posix_spawn_file_actions_adddup2(&fa, io.out, 1);
  if (io.err >= 0) posix_spawn_file_actions_adddup2(&fa, io.err, 2);
  pid_t pid = -1;
  const int rc = io.searchPath ? posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), envp)
                               : posix_spawn(&pid, av[0], &fa, nullptr, av.data(), envp);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// A child running `exe` with `args`, killed and waited for on destruction
// unless `pid` was set to -1 (after the test reaped it itself).
struct Child {
  pid_t pid = -1;
  Child(const std::string& exe, const std::vector<std::string>& args, const SpawnIo& io = {}) {
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), args.begin(), args.end());
    pid = spawnProgram(std::move(argv), io);
  }
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool ok() const { return pid > 0; }
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

}  // namespace testutil
