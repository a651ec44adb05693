// The program's standard output as a process writes it: byte for byte what
// the program prints, except that on a terminal a run whose output does not
// end with a line end gets one, so that the shell's prompt starts on a line
// of its own. In a pipe or a file the output stays exact.
#pragma once

#include <cstddef>
#include <cstdio>

#include "platform/console.h"

namespace tess::host {

class TerminalOutput : public console::Sink {
 public:
  explicit TerminalOutput(std::FILE* out = stdout) : out_(out) {}
  void Write(const char* data, size_t size) override;
  // Ends the output: the line end on a terminal, then a flush.
  void Finish();
  bool EndsWithLineEnd() const { return last_ == '\n'; }

 private:
  std::FILE* out_;
  bool any_ = false;
  char last_ = '\0';
};

}  // namespace tess::host
