// Standard output of the program: the banner, the model line, messages and
// the driver's running trace. Everything goes through Printf() so that the
// emulated PC, tests and benchmarks can collect or discard it; by default it
// is the process's stdout.
#pragma once

#include <cstdarg>
#include <string>

namespace tess::console {

// Where program output goes. A sink of nullptr means stdout.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Write(const char* data, size_t size) = 0;
  // True for a sink that throws everything away: Printf then formats nothing.
  virtual bool Discards() const { return false; }
};

// A sink that keeps everything in a string (tests, in-process runs).
class StringSink : public Sink {
 public:
  void Write(const char* data, size_t size) override { text.append(data, size); }
  std::string text;
};

// A sink that drops everything (benchmarks, fuzzing).
class NullSink : public Sink {
 public:
  void Write(const char*, size_t) override {}
  bool Discards() const override { return true; }
};

void SetSink(Sink* sink);
Sink* CurrentSink();

// printf-style output to the current sink.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void Printf(const char* format, ...);
void VPrintf(const char* format, va_list args);

// Flush stdout when it is the sink (before the process exits). Output to
// stdout is held in a buffer that a stop signal still writes out (see
// cleanup.h); on a terminal every line goes out as it ends.
void Flush();

// Flush, and first, when stdout is a terminal and the program's output so
// far does not end with a line end, add one: the shell's prompt then starts
// on a line of its own. In a pipe or a file the output stays exactly the
// program's.
void EndLineOnTerminal();

// Standard error: one line per thing that went wrong in a run (a setting the
// receiver refused, a receiver that stopped answering), "tessctl: " first.
// It never mixes with standard output, whose bytes scripts may compare. An
// error sink of nullptr means stderr (stdout is flushed first, so that on a
// terminal the line shows after what the run printed so far).
void SetErrorSink(Sink* sink);
Sink* CurrentErrorSink();
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void ErrorLine(const char* format, ...);

}  // namespace tess::console
