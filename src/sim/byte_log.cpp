#include "sim/byte_log.h"

#include <cinttypes>

#include "pc/machine.h"

namespace tess::sim {

ByteLog::~ByteLog() {
  if (file_ != nullptr) std::fclose(file_);
}

bool ByteLog::OpenFile(const std::string& path) {
  file_ = std::fopen(path.c_str(), "w");
  return file_ != nullptr;
}

void ByteLog::Emit(const std::string& line) {
  if (keep_) lines_.push_back(line);
  if (file_ != nullptr) {
    std::fputs(line.c_str(), file_);
    std::fputc('\n', file_);
  }
}

static std::string Stamp(const tess::pc::Machine* m) {
  uint64_t ns = m != nullptr ? m->NowNs() : 0;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%" PRIu64 ".%03" PRIu64, ns / 1000000u, (ns / 1000u) % 1000u);
  return buf;
}

void ByteLog::ToController(uint8_t byte) {
  ++toController_;
  char buf[16];
  std::snprintf(buf, sizeof buf, " > %02x", byte);
  Emit(Stamp(machine_) + buf);
}

void ByteLog::FromController(uint8_t byte) {
  ++fromController_;
  char buf[16];
  std::snprintf(buf, sizeof buf, " < %02x", byte);
  Emit(Stamp(machine_) + buf);
}

void ByteLog::Event(const std::string& text) { Emit("# " + text); }

}  // namespace tess::sim
