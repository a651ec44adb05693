/*
 * Holds the process-wide pointers to the current platform and to the console's two sinks, and
 * routes formatted text by them. Printf passes through VPrintf to Emit, which gives the bytes to
 * the sink when one is set and otherwise to a shared buffer for standard output. Error lines go to
 * their own sink or to stderr. The pointers are plain globals with no locking or ownership, so a
 * sink must outlive its time in place.
 */
#include "platform/platform.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/cleanup.h"
#include "platform/console.h"

namespace tess::platform {
namespace detail {
Platform* g_current = nullptr;

void NoPlatform() {
  std::fputs("tessctl: no platform installed\n", stderr);
  std::abort();
}
}  // namespace detail

using detail::g_current;

void SetCurrent(Platform* platform) { g_current = platform; }
Platform* CurrentOrNull() { return g_current; }

// Guards nest: each puts back what it found, so they must end in reverse order of their making.
ScopedCurrent::ScopedCurrent(Platform& platform) : previous_(g_current) { g_current = &platform; }
ScopedCurrent::~ScopedCurrent() { g_current = previous_; }

std::string ProgramPathFromArgv0(const char* argv0, const std::string& exePath) {
  if (argv0 != nullptr && (std::strchr(argv0, '/') != nullptr || std::strchr(argv0, '\\') != nullptr)) {
    return argv0;
  }
  return exePath;
}

std::string SelfExecutablePath() {
  std::vector<char> buf(4096);
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return std::string();
  return std::string(buf.data(), static_cast<size_t>(n));
}

}  // namespace tess::platform

namespace tess::console {
namespace {
Sink* g_sink = nullptr;
bool g_stdoutEndsOpen = false;  // stdout got bytes, the last not a line end

cleanup::OutputBuffer& StandardOutput() {
  static cleanup::OutputBuffer out(STDOUT_FILENO);
  return out;
}

bool StandardOutputIsTerminal() {
  static const bool terminal = isatty(STDOUT_FILENO) == 1;
  return terminal;
}

void Emit(const char* data, size_t size) {
  if (g_sink != nullptr) {
    g_sink->Write(data, size);
    return;
  }
  // An empty write must stop here, since data[size - 1] below would read before the buffer.
  if (size == 0) return;
  StandardOutput().Append(data, size);
  g_stdoutEndsOpen = data[size - 1] != '\n';
  if (StandardOutputIsTerminal() && std::memchr(data, '\n', size) != nullptr) StandardOutput().Flush();
}
}  // namespace

void SetSink(Sink* sink) { g_sink = sink; }
Sink* CurrentSink() { return g_sink; }

void VPrintf(const char* format, va_list args) {
  // The driver traces every step; with nobody to read it, it costs nothing.
  if (g_sink != nullptr && g_sink->Discards()) return;
  char small[512];
  va_list copy;
  // The first pass uses up its argument list; the copy leaves args fresh for the second.
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return;
  // n leaves out the terminating zero: 511 characters fit, 512 take the heap path with 513 bytes.
  if (static_cast<size_t>(n) < sizeof small) {
    Emit(small, static_cast<size_t>(n));
    return;
  }
  std::vector<char> big(static_cast<size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), format, args);
  Emit(big.data(), static_cast<size_t>(n));
}

void Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VPrintf(format, args);
  va_end(args);
}

void Flush() {
  if (g_sink == nullptr) StandardOutput().Flush();
}

void EndLineOnTerminal() {
  if (g_sink == nullptr && g_stdoutEndsOpen && StandardOutputIsTerminal()) Emit("\n", 1);
  Flush();
}

namespace {
Sink* g_errorSink = nullptr;
}  // namespace

void SetErrorSink(Sink* sink) { g_errorSink = sink; }
Sink* CurrentErrorSink() { return g_errorSink; }

void ErrorLine(const char* format, ...) {
  std::string line = "tessctl: ";
  va_list args;
  va_start(args, format);
  char text[512];
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // vsnprintf returns the untruncated length, so a 600-character message is capped at the 511
  // stored.
  if (n > 0) line.append(text, std::min(static_cast<size_t>(n), sizeof text - 1));
  line += '\n';
  if (g_errorSink != nullptr) {
    g_errorSink->Write(line.data(), line.size());
    return;
  }
  // Buffered output goes out first, so the error appears after the text printed before it.
  Flush();
  std::fputs(line.c_str(), stderr);
}

}  // namespace tess::console
