#include "sim/byte_log.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "pc/machine.h"

namespace tess::sim {
namespace {
// "T > XX": T in milliseconds with three decimals. Returns the length.
int FormatByte(char* buf, size_t size, uint64_t ns, bool toController, uint8_t byte) {
  return std::snprintf(buf, size, "%" PRIu64 ".%03" PRIu64 " %c %02x", ns / 1000000u, (ns / 1000u) % 1000u,
                       toController ? '>' : '<', byte);
}
}  // namespace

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

void ByteLog::KeepInMemory(bool keep, size_t limit) {
  keep_ = keep;
  keepLimit_ = limit;
  if (!keep) {
    entries_ = {};
    events_ = {};
    lines_ = {};
    notKept_ = 0;
  }
}

void ByteLog::Keep(const Entry& entry) {
  if (entries_.size() >= keepLimit_) {
    ++notKept_;
    return;
  }
  entries_.push_back(entry);
}

void ByteLog::Byte(Kind kind, uint8_t byte) {
  if (!Recording()) return;
  const uint64_t ns = machine_ != nullptr ? machine_->NowNs() : 0;
  if (out_ != nullptr) {
    char buf[48];
    const int n = FormatByte(buf, sizeof buf - 1, ns, kind == Kind::kToController, byte);
    buf[n] = '\n';
    out_->Append(buf, static_cast<size_t>(n) + 1);
  }
  if (keep_) Keep({ns, kind, byte});
}

void ByteLog::Event(const std::string& text) {
  if (out_ != nullptr) {
    out_->Append("# ", 2);
    out_->Append(text.data(), text.size());
    out_->Append("\n", 1);
  }
  if (keep_) {
    if (entries_.size() >= keepLimit_) {
      ++notKept_;
      return;
    }
    entries_.push_back({events_.size(), Kind::kEvent, 0});
    events_.push_back(text);
  }
}

std::string ByteLog::Format(const Entry& entry) const {
  if (entry.kind == Kind::kEvent) return "# " + events_[entry.ns];
  char buf[48];
  FormatByte(buf, sizeof buf, entry.ns, entry.kind == Kind::kToController, entry.byte);
  return buf;
}

const std::vector<std::string>& ByteLog::Lines() const {
  lines_.reserve(entries_.size());
  while (lines_.size() < entries_.size()) lines_.push_back(Format(entries_[lines_.size()]));
  return lines_;
}

}  // namespace tess::sim
