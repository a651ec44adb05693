// The byte log of a run on the emulated PC: one line per byte at the
// receiver's controller, "T > XX" for a byte it received and "T < XX" for one
// it sent, T the virtual time in milliseconds with three decimals; lines that
// begin with '#' are events. It is the one tracing hook at the device
// boundary.
//
// Lines are recorded only where someone asked for them: streamed to a file
// (tessctl-sim --log, tessctld --sim --log) through a fixed-size buffer, or
// kept in memory for a test that reads them back, up to a bound. Otherwise a
// byte costs a counter increment: a server on the virtual receiver runs for
// months without its memory growing. A line's time stamp is kept as the raw
// virtual time and formatted only when the line is written or read.
#pragma once

#include <cstddef>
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
  // Lines kept in memory at most, unless KeepInMemory says otherwise: far
  // more than any test's run, small enough that a forgotten KeepInMemory in
  // a long run cannot take the machine's memory.
  static constexpr size_t kDefaultKeepLimit = size_t{1} << 20;

  // keepInMemory: as KeepInMemory(true) before the first line.
  explicit ByteLog(const tess::pc::Machine* machine, bool keepInMemory = false)
      : machine_(machine), keep_(keepInMemory), keepLimit_(kDefaultKeepLimit) {}
  ~ByteLog();
  // Write lines to a file as they come. The file is made by the rules of
  // platform/files.h (a link, a device or another user's file at `path` is
  // refused, with *error saying so); what is buffered still reaches it when
  // a signal stops the process.
  bool OpenFile(const std::string& path, std::string* error);
  // Writes out what is buffered and closes the file; false with *error
  // when any write to it failed (a full disk).
  bool CloseFile(std::string* error);
  // Keep the lines from now on in memory for Lines(), at most `limit` of
  // them (the later ones are only counted, see LinesNotKept()). Off by
  // default; turning it off forgets what was kept.
  void KeepInMemory(bool keep, size_t limit = kDefaultKeepLimit);
  // True when a line goes anywhere (a file, or memory): callers that build
  // an event's text at some cost ask first.
  bool Recording() const { return keep_ || out_ != nullptr; }

  // Without a file or memory to keep lines in, a byte is a counter
  // increment and a test.
  void ToController(uint8_t byte) {  // "T > XX"
    ++toController_;
    if (Recording()) Byte(Kind::kToController, byte);
  }
  void FromController(uint8_t byte) {  // "T < XX"
    ++fromController_;
    if (Recording()) Byte(Kind::kFromController, byte);
  }
  void Event(const std::string& text);  // "# text"

  // The lines kept in memory, formatted on demand.
  const std::vector<std::string>& Lines() const;
  uint64_t LinesNotKept() const { return notKept_; }
  // Counters for the run's accounting; they count whether or not lines are
  // recorded.
  uint64_t BytesToController() const { return toController_; }
  uint64_t BytesFromController() const { return fromController_; }

 private:
  enum class Kind : uint8_t { kToController, kFromController, kEvent };
  // A kept line as it happened: a byte with its virtual time, or the index
  // of an event's text.
  struct Entry {
    uint64_t ns;  // a byte's time; an event's index in events_
    Kind kind;
    uint8_t byte;
  };
  void Byte(Kind kind, uint8_t byte);
  void Keep(const Entry& entry);
  std::string Format(const Entry& entry) const;

  const tess::pc::Machine* machine_;
  std::string path_;
  files::NewFile file_;
  std::unique_ptr<cleanup::OutputBuffer> out_;
  bool keep_;
  size_t keepLimit_;
  std::vector<Entry> entries_;
  std::vector<std::string> events_;
  uint64_t notKept_ = 0;
  mutable std::vector<std::string> lines_;  // entries_ formatted so far
  uint64_t toController_ = 0;
  uint64_t fromController_ = 0;
};

}  // namespace tess::sim
