#include "host/terminal_output.h"

#include <unistd.h>

namespace tess::host {

void TerminalOutput::Write(const char* data, size_t size) {
  if (size == 0) return;
  std::fwrite(data, 1, size, out_);
  any_ = true;
  last_ = data[size - 1];
}

void TerminalOutput::Finish() {
  if (any_ && last_ != '\n' && isatty(fileno(out_)) == 1) {
    std::fputc('\n', out_);
    last_ = '\n';
  }
  std::fflush(out_);
}

}  // namespace tess::host
