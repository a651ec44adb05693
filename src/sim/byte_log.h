// The byte log of a run on the emulated PC: one line per byte at the
// receiver's controller, "T > XX" for a byte it received and "T < XX" for one
// it sent, T the virtual time in milliseconds with three decimals; lines that
// begin with '#' are events. It is the one tracing hook at the device
// boundary.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tess::pc {
class Machine;
}

namespace tess::sim {

class ByteLog {
 public:
  explicit ByteLog(const tess::pc::Machine* machine) : machine_(machine) {}
  ~ByteLog();
  // Write lines to a file as they come (nullptr: keep them in memory only).
  bool OpenFile(const std::string& path);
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
  FILE* file_ = nullptr;
  bool keep_ = true;
  std::vector<std::string> lines_;
  uint64_t toController_ = 0;
  uint64_t fromController_ = 0;
};

}  // namespace tess::sim
