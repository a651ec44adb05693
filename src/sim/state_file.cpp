#include "sim/state_file.h"

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "sim/parse_number.h"

namespace tess::sim {
namespace {

constexpr char kHeader[] = "tessctl-sim receiver state 1";
constexpr size_t kMaxFileBytes = 64 * 1024;

std::string Hex(uint64_t value, int digits) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%0*llx", digits, static_cast<unsigned long long>(value));
  return buf;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// One key of the file: how many values it takes and where they go.
struct Key {
  const char* name;
  bool required;
  size_t count;
  uint64_t highest;  // each value 0..highest, hexadecimal
  std::function<void(ReceiverState&, const std::vector<uint64_t>&)> store;
};

void StoreFlag(bool* field, uint64_t v) { *field = v != 0; }

const std::vector<Key>& Keys() {
  static const std::vector<Key> keys = {
      {"model", true, 1, 0xFFFF, [](ReceiverState& s, const auto& v) { s.model = static_cast<uint16_t>(v[0]); }},
      {"running", true, 1, 1, [](ReceiverState& s, const auto& v) { StoreFlag(&s.running, v[0]); }},
      {"power", true, 1, 1, [](ReceiverState& s, const auto& v) { StoreFlag(&s.power, v[0]); }},
      {"volume", true, 1, 0xFF, [](ReceiverState& s, const auto& v) { s.volume = static_cast<uint8_t>(v[0]); }},
      {"mute", true, 1, 1, [](ReceiverState& s, const auto& v) { StoreFlag(&s.mute, v[0]); }},
      {"atten", true, 1, 1, [](ReceiverState& s, const auto& v) { StoreFlag(&s.atten, v[0]); }},
      {"demodulator", true, 1, 0xFF,
       [](ReceiverState& s, const auto& v) { s.demodulator = static_cast<uint8_t>(v[0]); }},
      {"block", true, 16, 0xFF,
       [](ReceiverState& s, const auto& v) {
         for (size_t i = 0; i < 16; ++i) s.block[i] = static_cast<uint8_t>(v[i]);
       }},
      {"latch", true, 1, 0xFF, [](ReceiverState& s, const auto& v) { s.latch = static_cast<uint8_t>(v[0]); }},
      {"band", true, 2, 0xFF,
       [](ReceiverState& s, const auto& v) {
         s.band0 = static_cast<uint8_t>(v[0]);
         s.band1 = static_cast<uint8_t>(v[1]);
       }},
      {"selected", true, 2, 1,
       [](ReceiverState& s, const auto& v) {
         StoreFlag(&s.mainSelected, v[0]);
         StoreFlag(&s.bfoSelected, v[1]);
       }},
      {"main-control", false, 1, 0xFF,
       [](ReceiverState& s, const auto& v) {
         s.main.hasControl = true;
         s.main.control = static_cast<uint8_t>(v[0]);
       }},
      {"main-reference", false, 1, 0xFFFF,
       [](ReceiverState& s, const auto& v) {
         s.main.hasReference = true;
         s.main.reference = static_cast<uint16_t>(v[0]);
       }},
      {"main-divider", false, 3, 0xFF,
       [](ReceiverState& s, const auto& v) {
         s.main.hasDivider = true;
         for (size_t i = 0; i < 3; ++i) s.main.divider[i] = static_cast<uint8_t>(v[i]);
       }},
      {"bfo-control", false, 1, 0xFF,
       [](ReceiverState& s, const auto& v) {
         s.bfo.hasControl = true;
         s.bfo.control = static_cast<uint8_t>(v[0]);
       }},
      {"bfo-reference", false, 1, 0xFFFF,
       [](ReceiverState& s, const auto& v) {
         s.bfo.hasReference = true;
         s.bfo.reference = static_cast<uint16_t>(v[0]);
       }},
      {"bfo-divider", false, 3, 0xFF,
       [](ReceiverState& s, const auto& v) {
         s.bfo.hasDivider = true;
         for (size_t i = 0; i < 3; ++i) s.bfo.divider[i] = static_cast<uint8_t>(v[i]);
       }},
      {"dac", true, 1, 0xFFFF, [](ReceiverState& s, const auto& v) { s.dac = static_cast<uint16_t>(v[0]); }},
      {"converter", true, 1, 2,
       [](ReceiverState& s, const auto& v) { s.converterState = static_cast<uint8_t>(v[0]); }},
      {"line-divisor", true, 1, 0xFF,
       [](ReceiverState& s, const auto& v) { s.lineDivisor = static_cast<uint8_t>(v[0]); }},
      {"us-setup", true, 2, 0xFF,
       [](ReceiverState& s, const auto& v) {
         s.usSetup1 = static_cast<uint8_t>(v[0]);
         s.usSetup2 = static_cast<uint8_t>(v[1]);
       }},
      {"tuning-accepted", true, 1, 1, [](ReceiverState& s, const auto& v) { StoreFlag(&s.tuningAccepted, v[0]); }},
  };
  return keys;
}

void AppendWords(std::ostringstream& out, const char* prefix, const SynthWords& w) {
  if (w.hasControl) out << prefix << "-control " << Hex(w.control, 2) << "\n";
  if (w.hasReference) out << prefix << "-reference " << Hex(w.reference, 4) << "\n";
  if (w.hasDivider) {
    out << prefix << "-divider " << Hex(w.divider[0], 2) << " " << Hex(w.divider[1], 2) << " "
        << Hex(w.divider[2], 2) << "\n";
  }
}

}  // namespace

std::string FormatState(const ReceiverState& s) {
  std::ostringstream out;
  out << kHeader << "\n";
  out << "model " << Hex(s.model, 4) << "\n";
  out << "running " << (s.running ? 1 : 0) << "\n";
  out << "power " << (s.power ? 1 : 0) << "\n";
  out << "volume " << Hex(s.volume, 2) << "\n";
  out << "mute " << (s.mute ? 1 : 0) << "\n";
  out << "atten " << (s.atten ? 1 : 0) << "\n";
  out << "demodulator " << Hex(s.demodulator, 2) << "\n";
  out << "block";
  for (uint8_t b : s.block) out << " " << Hex(b, 2);
  out << "\n";
  out << "latch " << Hex(s.latch, 2) << "\n";
  out << "band " << Hex(s.band0, 2) << " " << Hex(s.band1, 2) << "\n";
  out << "selected " << (s.mainSelected ? 1 : 0) << " " << (s.bfoSelected ? 1 : 0) << "\n";
  AppendWords(out, "main", s.main);
  AppendWords(out, "bfo", s.bfo);
  out << "dac " << Hex(s.dac, 4) << "\n";
  out << "converter " << static_cast<int>(s.converterState) << "\n";
  out << "line-divisor " << Hex(s.lineDivisor, 2) << "\n";
  out << "us-setup " << Hex(s.usSetup1, 2) << " " << Hex(s.usSetup2, 2) << "\n";
  out << "tuning-accepted " << (s.tuningAccepted ? 1 : 0) << "\n";
  out << "end\n";
  return out.str();
}

bool ParseState(const std::string& text, ReceiverState* state, std::string* error) {
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest = rest.substr(nl + 1);
  }
  if (lines.empty() || lines[0] != kHeader) {
    *error = "line 1: not a tessctl-sim receiver state file";
    return false;
  }
  ReceiverState s;
  std::set<std::string> seen;
  bool ended = false;
  for (size_t n = 1; n < lines.size(); ++n) {
    std::string where = "line " + std::to_string(n + 1) + ": ";
    std::string_view line = lines[n];
    if (ended) {
      if (!line.empty()) {
        *error = where + "text after the end line";
        return false;
      }
      continue;
    }
    if (line == "end") {
      ended = true;
      continue;
    }
    std::vector<std::string_view> fields = Fields(line);
    if (fields.empty()) {
      *error = where + "empty line";
      return false;
    }
    const Key* key = nullptr;
    for (const Key& k : Keys()) {
      if (fields[0] == k.name) key = &k;
    }
    if (key == nullptr) {
      *error = where + "unknown item \"" + std::string(fields[0]) + "\"";
      return false;
    }
    if (!seen.insert(key->name).second) {
      *error = where + "\"" + key->name + "\" given twice";
      return false;
    }
    if (fields.size() != key->count + 1) {
      *error = where + "\"" + key->name + "\" needs " + std::to_string(key->count) + " value(s)";
      return false;
    }
    std::vector<uint64_t> values;
    for (size_t i = 1; i < fields.size(); ++i) {
      uint64_t v = 0;
      if (!ParseHex(fields[i], 0, key->highest, &v)) {
        *error = where + "bad value \"" + std::string(fields[i]) + "\" for \"" + key->name + "\"";
        return false;
      }
      values.push_back(v);
    }
    key->store(s, values);
  }
  if (!ended) {
    *error = "the file ends before its end line";
    return false;
  }
  for (const Key& k : Keys()) {
    if (k.required && seen.count(k.name) == 0) {
      *error = std::string("\"") + k.name + "\" is missing";
      return false;
    }
  }
  if (s.lineDivisor == 0) {
    *error = "line divisor 0";
    return false;
  }
  *state = s;
  return true;
}

bool LoadStateFile(const std::string& path, ReceiverState* state, bool* exists, std::string* error) {
  std::string text;
  bool truncated = false;
  const files::Result r = files::ReadFile(path, kMaxFileBytes, files::Links::kFollow, &text, &truncated);
  *exists = r.outcome != files::Outcome::kMissing;
  if (r.outcome == files::Outcome::kMissing) return true;
  if (!r.ok()) {
    *error = "state file " + path + " " + r.why;
    return false;
  }
  if (truncated) {
    *error = "state file " + path + " is too large";
    return false;
  }
  std::string parseError;
  if (!ParseState(text, state, &parseError)) {
    *error = "damaged state file " + path + ": " + parseError;
    return false;
  }
  return true;
}

bool SaveStateFile(const std::string& path, const ReceiverState& state, std::string* error) {
  const files::Result r = files::ReplaceFile(path, FormatState(state));
  if (!r.ok()) {
    *error = "state file " + path + " " + r.why + "; the receiver's state is not saved";
    return false;
  }
  return true;
}

}  // namespace tess::sim
