// The scan's tables.
//
// Step CSV, one row per step as it is taken:
//   time,sweep,frequency_hz,level,refused
//   2026-12-22T19:20:01.123Z,1,87500000,5,0
//   2026-12-22T19:20:01.125Z,1,87550000,,1
// time is UTC with milliseconds, sweep counts from 1, level is 0..120 and
// empty on a refused step (refused = 1).
//
// Heat-map CSV, the layout band-scan heat-map and waterfall tools read: one
// row per sweep segment,
//   date, time, Hz low, Hz high, Hz step, samples, level, level, ...
//   2026-12-22, 20:20:01, 87500000, 108050000, 50000, 1, 5, 5, 85, ...
// date and time in local time when the sweep began (every segment of a sweep
// carries the same time, which is how those tools put them on one line),
// Hz low the first step's frequency, Hz high = Hz low + steps * step (the end
// of the last step's bin), samples the meter reads per step (1). A segment
// is a run of steps the receiver took: refused steps split the sweep into
// segments and appear in none, so no tool shows a level for them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "scan/sweep.h"

namespace tess::scan {

// "2026-12-22T19:20:01.123Z"
std::string FormatUtcMs(int64_t us);
// "2026-12-22, 20:20:01" in the local time zone.
std::string FormatLocalDateTime(int64_t us);

// A file written as the scan goes. Every row is flushed, so a scan cut short
// leaves a complete file of what it did. Close() reports a write error.
class CsvFile {
 public:
  CsvFile() = default;
  ~CsvFile();
  CsvFile(const CsvFile&) = delete;
  CsvFile& operator=(const CsvFile&) = delete;

  bool Open(const std::string& path, std::string* error);
  bool IsOpen() const { return file_ != nullptr; }
  void Write(const std::string& text);
  // Flushes and closes; false (with *error) when any write failed.
  bool Close(std::string* error);

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  bool failed_ = false;
};

std::string StepCsvHeader();                          // with its line end
std::string StepCsvRow(uint64_t sweep, const Step& step);  // sweep counts from 1

// The heat-map rows of one sweep (none when every step was refused).
std::string HeatmapRows(const Plan& plan, const SweepLevels& sweep);

}  // namespace tess::scan
