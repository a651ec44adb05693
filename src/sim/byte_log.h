// The byte log of a run on the emulated PC: one line per byte at the
// receiver's controller, "T > XX" for a byte it received and "T < XX" for one
// it sent, T the virtual time in milliseconds with three decimals; lines that
// begin with '#' are events. It is the one tracing hook at the device
// boundary.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/cleanup.h"
#include "platform/files.h"

namespace tess::pc {
class Machine;
}

namespace tess::sim {

class ByteLog {
 public:
  explicit ByteLog(const tess::pc::Machine* machine) : machine_(machine) {}
  ~ByteLog();
  // Write lines to a file as they come, besides keeping them in memory. The
  // file is made by the rules of platform/files.h (a link, a device or
  // another user's file at `path` is refused, with *error saying so); what
  // is buffered still reaches it when a signal stops the process.
  bool OpenFile(const std::string& path, std::string* error);
  // Writes out what is buffered and closes the file; false with *error
  // when any write to it failed (a full disk).
  bool CloseFile(std::string* error);
  void KeepInMemory(bool keep) { keep_ = keep; }

  void ToController(uint8_t byte);    // "T > XX"
  void FromController(uint8_t byte);  // "T < XX"
  void Event(const std::string& text);  // "# text"

  const std::vector<std::string>& Lines() const { return lines_; }
  // Counters for the run's accounting.
  uint64_t BytesToController() const { return toController_; }
  uint64_t BytesFromController() const { return fromController_; }

 private:
  void Emit(const std::string& line);
  const tess::pc::Machine* machine_;
  std::string path_;
  files::NewFile file_;
  std::unique_ptr<cleanup::OutputBuffer> out_;
  bool keep_ = true;
  std::vector<std::string> lines_;
  uint64_t toController_ = 0;
  uint64_t fromController_ = 0;
};

}  // namespace tess::sim
