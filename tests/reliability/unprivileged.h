// Runs a check with ordinary user rights. Tests here may run as root, where
// permission bits stop neither reads nor writes; a forked child that drops to
// the unprivileged user (65534) sees the file system as a user would. Run as
// an ordinary user the check simply runs in a child as that user.
//
// The check runs in the child and reports by returning a string (empty:
// passed), which comes back through a pipe.
#pragma once

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace tess::test {

inline constexpr uid_t kNobody = 65534;

inline bool RunningAsRoot() { return geteuid() == 0; }

// The uid a child will have: 65534 when we are root, else our own.
inline uid_t UnprivilegedUid() { return RunningAsRoot() ? kNobody : geteuid(); }
inline gid_t UnprivilegedGid() { return RunningAsRoot() ? static_cast<gid_t>(kNobody) : getegid(); }

inline std::string RunInChild(const std::function<std::string()>& check) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(fds[0]);
    std::string verdict;
    if (RunningAsRoot()) {
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) verdict = "cannot drop rights";
    }
    if (verdict.empty()) verdict = check();
    if (verdict.empty()) verdict = "ok";
    size_t done = 0;
    while (done < verdict.size()) {
      const ssize_t n = write(fds[1], verdict.data() + done, verdict.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string verdict;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) verdict.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "child crashed (signal " + std::to_string(WTERMSIG(status)) + ")";
  return verdict == "ok" ? std::string() : (verdict.empty() ? std::string("child said nothing") : verdict);
}

}  // namespace tess::test
