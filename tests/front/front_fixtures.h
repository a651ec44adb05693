// Helpers for the front end's tests: scratch directories, whole-file reads
// and writes, and running a piece of a test as an ordinary user.
#pragma once

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "front/front.h"
#include "platform/console.h"
#include "support/fake_user.h"

namespace tess::test {

// A scratch directory, removed with everything in it at the end of the test
// (permissions a test took away are given back first).
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/tessctl-front-XXXXXX";
    const char* p = mkdtemp(tmpl);
    path_ = p != nullptr ? p : "";
    EXPECT_FALSE(path_.empty());
  }
  ~ScratchDir() {
    std::error_code ec;
    namespace fs = std::filesystem;
    chmod(path_.c_str(), 0700);
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
    }
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

inline mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The uid and gid an unprivileged part of a test runs as.
inline constexpr uid_t kNobody = 65534;

// Root passes every permission check, so a read-only directory means nothing
// to it. `body` runs as an ordinary user: in this process when the tests
// already run unprivileged, else in a child process that gives up root. It
// returns "" when every check held, else what went wrong. `ownedDir` (a
// scratch directory) is handed to that user first.
inline void AsUnprivileged(const std::string& ownedDir, const std::function<std::string()>& body) {
  if (geteuid() != 0) {
    EXPECT_EQ(body(), "");
    return;
  }
  ASSERT_EQ(chown(ownedDir.c_str(), kNobody, kNobody), 0);
  EXPECT_EXIT(
      {
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
          std::fputs("could not drop privileges\n", stderr);
          std::_Exit(2);
        }
        const std::string failure = body();
        if (!failure.empty()) {
          std::fprintf(stderr, "%s\n", failure.c_str());
          std::_Exit(1);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The program's globals as a fresh program has them, output and complaints
// collected, and a home directory of the test's own in place of the
// user's real one.
class FrontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCommandSettings();
    console::SetSink(&out_);
    console::SetErrorSink(&err_);
  }
  void TearDown() override {
    console::SetSink(nullptr);
    console::SetErrorSink(nullptr);
    ResetCommandSettings();
  }
  console::StringSink out_;
  console::StringSink err_;
  ScratchDir home_;
  FakeUser user_{home_.path()};
};

}  // namespace tess::test
