// The step CSV and the heat-map CSV.
#include "scan/csv.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace tess::scan {
namespace {

std::tm Broken(int64_t us, bool local) {
  const std::time_t seconds = us >= 0 ? us / 1000000 : (us - 999999) / 1000000;
  std::tm tm{};
  if (local) {
    localtime_r(&seconds, &tm);
  } else {
    gmtime_r(&seconds, &tm);
  }
  return tm;
}

}  // namespace

std::string FormatUtcMs(int64_t us) {
  const std::tm tm = Broken(us, false);
  const int64_t ms = ((us % 1000000) + 1000000) % 1000000 / 1000;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buffer;
}

std::string FormatLocalDateTime(int64_t us) {
  const std::tm tm = Broken(us, true);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d, %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buffer;
}

CsvFile::~CsvFile() {
  if (file_ != nullptr) std::fclose(file_);
}

bool CsvFile::Open(const std::string& path, std::string* error) {
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  path_ = path;
  failed_ = false;
  return true;
}

void CsvFile::Write(const std::string& text) {
  if (file_ == nullptr) return;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0) failed_ = true;
}

bool CsvFile::Close(std::string* error) {
  if (file_ == nullptr) return true;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (failed_ || !closed) {
    *error = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string StepCsvHeader() { return "time,sweep,frequency_hz,level,refused\n"; }

std::string StepCsvRow(uint64_t sweep, const Step& step) {
  std::string row = FormatUtcMs(step.timeUs);
  row += ',';
  row += std::to_string(sweep);
  row += ',';
  row += std::to_string(step.hz);
  row += ',';
  if (!step.refused()) row += std::to_string(step.level);
  row += step.refused() ? ",1\n" : ",0\n";
  return row;
}

std::string HeatmapRows(const Plan& plan, const SweepLevels& sweep) {
  std::string out;
  const std::string when = FormatLocalDateTime(sweep.startUs);
  const size_t n = sweep.levels.size();
  size_t i = 0;
  while (i < n) {
    if (sweep.levels[i] == kNoLevel) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < n && sweep.levels[end] != kNoLevel) ++end;
    const uint64_t low = StepHz(plan, i);
    const uint64_t high = low + (end - i) * plan.stepHz;
    out += when;
    out += ", " + std::to_string(low) + ", " + std::to_string(high) + ", " + std::to_string(plan.stepHz) + ", 1";
    for (size_t k = i; k < end; ++k) out += ", " + std::to_string(sweep.levels[k]);
    out += '\n';
    i = end;
  }
  return out;
}

}  // namespace tess::scan
