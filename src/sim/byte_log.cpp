#include "sim/byte_log.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "pc/machine.h"

namespace tess::sim {

ByteLog::~ByteLog() {
  std::string ignored;
  CloseFile(&ignored);
}

bool ByteLog::OpenFile(const std::string& path, std::string* error) {
  path_ = path;
  // The file takes its name at once, so that it holds every line written
  // so far however the run ends; there is no old log worth keeping.
  files::Result r = file_.Open(path);
  if (r.ok()) r = file_.Commit(false);
  if (!r.ok()) {
    *error = "log file " + path + " " + r.why;
    return false;
  }
  out_ = std::make_unique<cleanup::OutputBuffer>(file_.fd());
  return true;
}

bool ByteLog::CloseFile(std::string* error) {
  if (out_ == nullptr) return true;
  out_->Flush();
  const bool failed = out_->Failed();
  const int firstError = out_->FirstError();
  out_.reset();
  const bool closed = file_.Close();
  if (failed || !closed) {
    *error = "log file " + path_ + " cannot be written: " +
             std::strerror(failed ? firstError : errno);
    return false;
  }
  return true;
}

void ByteLog::Emit(const std::string& line) {
  if (keep_) lines_.push_back(line);
  if (out_ != nullptr) {
    out_->Append(line.data(), line.size());
    out_->Append("\n", 1);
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
