#include "record/receiver_facts.h"

namespace tess::facts {

namespace {

constexpr Table kBuiltIn{
    .modes =
        {
            {0, "CW", 'C', "CW", 500, "CW"},
            {1, "AM", 'A', "AM", 6000, "AM"},
            {2, "FMN", 'N', "FM", 12500, "FMN"},
            {3, "FMW", 'W', "WFM", 230000, "FMW"},
            {4, "LSB", 'L', "LSB", 2400, "LSB"},
            {5, "USB", 'U', "USB", 2400, "USB"},
            {6, "FMM", 'M', "FM", 50000, "FMM"},
            {7, "FM6", '6', "FMN", 6000, "FM6"},
        },
    // The two cellular telephone bands.
    .usLockout = {{825000000u, 849000000u}, {870000000u, 894000000u}},
    .fmWideAboveHz = 31250,
};

const Table* g_table = &kBuiltIn;

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

}  // namespace

const Table& BuiltIn() { return kBuiltIn; }
const Table& Current() { return *g_table; }

ScopedTable::ScopedTable(const Table& table) : previous_(g_table) { g_table = &table; }
ScopedTable::~ScopedTable() { g_table = previous_; }

const ModeFacts* Mode(int16_t mode) { return mode >= 0 && mode < kModeCount ? &Current().modes[mode] : nullptr; }

const char* ModeName(int16_t mode) {
  const ModeFacts* m = Mode(mode);
  return m != nullptr ? m->name : "?";
}

int16_t ModeByName(std::string_view name) {
  for (const ModeFacts& m : Current().modes) {
    if (SameIgnoringCase(name, m.name) || (name.size() == 1 && Upper(name[0]) == m.letter)) return m.number;
  }
  return -1;
}

bool InUsLockout(uint64_t hz) {
  for (const Band& b : Current().usLockout) {
    if (b.lowHz < hz && hz < b.highHz) return true;
  }
  return false;
}

bool InUsLockout(double hz) {
  for (const Band& b : Current().usLockout) {
    if (static_cast<double>(b.lowHz) < hz && hz < static_cast<double>(b.highHz)) return true;
  }
  return false;
}

uint32_t EncodeFrequency(uint64_t hz) {
  if (hz <= kMaxPlainHz) return static_cast<uint32_t>(hz);
  return kTenHzUnits | static_cast<uint32_t>(((hz + 5) / 10) & ~uint64_t{kTenHzUnits});
}

uint64_t DecodeFrequency(uint32_t arg) {
  return (arg & kTenHzUnits) != 0 ? static_cast<uint64_t>(arg & ~kTenHzUnits) * 10u : arg;
}

double DecodeFrequencyHz(uint32_t arg) {
  return (arg & kTenHzUnits) != 0 ? static_cast<double>(arg & ~kTenHzUnits) * 10.0
                                  : static_cast<double>(static_cast<int32_t>(arg));
}

Limits LimitsOf(const ReceiverInfo& info) {
  Limits l;
  l.minHz = static_cast<uint32_t>(info.minFrequencyHz);
  l.maxHz = static_cast<uint64_t>(static_cast<uint32_t>(info.maxFrequencyKHz)) * 1000u;
  l.modeCount = info.modeCount;
  l.maxVolume = info.maxVolume;
  l.bfoRange = info.bfoRange > 0 && (info.features & FEAT_CW_BY_IF_SHIFT) == 0 ? info.bfoRange : int16_t{0};
  l.ifShiftRange = (info.features & FEAT_IF_SHIFT) != 0 ? info.ifShiftRange : int16_t{0};
  l.us = (info.features & FEAT_US_VERSION) != 0;
  return l;
}

}  // namespace tess::facts
