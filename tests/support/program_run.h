// Runs one of the programs as a user would, in a child process with an
// environment of the test's own (HOME, XDG_CONFIG_HOME and XDG_DATA_HOME in
// the test's directory, never the real user's), standard input from
// /dev/null and standard output and error collected in files.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/sim_run.h"

namespace tess::test {

struct ProgramRun {
  int exitCode = -1;  // -1: did not exit normally
  std::string out, err;
};

inline std::string SlurpFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The environment a program of a test runs in: the test's home.
inline std::vector<std::pair<std::string, std::string>> TestHome(const TempDir& dir) {
  return {{"HOME", dir.path}, {"XDG_CONFIG_HOME", dir.path + "/config"}, {"XDG_DATA_HOME", dir.path + "/data"}};
}

inline pid_t StartProgram(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
                          const TempDir& dir, const std::string& tag = "run") {
  const std::string out = dir.File(tag + ".stdout"), err = dir.File(tag + ".stderr");
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<std::string> args = argv;
    std::vector<char*> raw;
    for (auto& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    if (!freopen("/dev/null", "r", stdin) || !freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(127);
    execvp(raw[0], raw.data());
    _exit(127);
  }
  return pid;
}

inline ProgramRun FinishProgram(pid_t pid, const TempDir& dir, const std::string& tag = "run") {
  ProgramRun r;
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  r.out = SlurpFile(dir.File(tag + ".stdout"));
  r.err = SlurpFile(dir.File(tag + ".stderr"));
  return r;
}

inline ProgramRun RunProgram(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
                             const TempDir& dir, const std::string& tag = "run") {
  return FinishProgram(StartProgram(argv, env, dir, tag), dir, tag);
}

}  // namespace tess::test
