#include "memories/memories.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "platform/data_files.h"
#include "platform/files.h"
#include "session/session.h"

namespace tess::memories {
namespace {

// ---- Text helpers ----------------------------------------------------------------

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The lines of a text, without their line ends (LF or CR LF), and without
// the byte-order mark some Windows programs put before UTF-8 text.
std::vector<std::string_view> Lines(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// One CSV line split at commas, fields in double quotes taken whole (a
// doubled quote is one quote). False for an unclosed quote or text after a
// closing quote.
bool SplitCsv(std::string_view line, std::vector<std::string>* fields) {
  fields->clear();
  size_t i = 0;
  while (true) {
    std::string field;
    while (i < line.size() && line[i] == ' ') ++i;
    if (i < line.size() && line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        field.push_back(line[i++]);
      }
      if (!closed) return false;
      while (i < line.size() && line[i] == ' ') ++i;
      if (i < line.size() && line[i] != ',') return false;
    } else {
      const size_t end = std::min(line.find(',', i), line.size());
      field = std::string(Trim(line.substr(i, end - i)));
      i = end;
    }
    fields->push_back(std::move(field));
    if (i >= line.size()) return true;
    ++i;  // the comma
  }
}

std::string CsvField(std::string_view text) {
  const bool quote = text.find_first_of(",\"") != std::string_view::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

bool ParseUnsigned(std::string_view text, uint64_t highest, uint64_t* out) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (v > (highest - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *out = v;
  return true;
}

// A decimal number (digits, one optional point) times `scale`, rounded to
// the nearest integer; false past `highest`.
bool ParseScaled(std::string_view text, uint64_t scale, uint64_t highest, uint64_t* out) {
  if (text.empty() || text.size() > 24) return false;
  uint64_t whole = 0;
  uint64_t fraction = 0;
  uint64_t fractionScale = 1;
  bool point = false;
  bool digits = false;
  for (char c : text) {
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return false;
    digits = true;
    const auto d = static_cast<uint64_t>(c - '0');
    if (!point) {
      if (whole > 1000000000000ull) return false;
      whole = whole * 10 + d;
    } else if (fractionScale < 1000000000000ull) {
      fraction = fraction * 10 + d;
      fractionScale *= 10;
    }
  }
  if (!digits) return false;
  if (whole > highest / scale + 1) return false;
  // Multiply before dividing; the fraction has at most 12 digits and the
  // scale is at most 10^9, so the product stays below 2^64 only for small
  // scales: do it in long double where it would not.
  const long double value = static_cast<long double>(whole) * static_cast<long double>(scale) +
                            static_cast<long double>(fraction) * static_cast<long double>(scale) /
                                static_cast<long double>(fractionScale);
  const long double rounded = std::floor(value + 0.5L);
  if (rounded > static_cast<long double>(highest)) return false;
  *out = static_cast<uint64_t>(rounded);
  return true;
}

bool ParseFlag(std::string_view text, bool* out) {
  if (text.empty() || text == "0") {
    *out = false;
  } else if (text == "1") {
    *out = true;
  } else {
    return false;
  }
  return true;
}

bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

// kHz with two decimals, as the programming tool writes its steps ("12.50").
std::string FormatKhz(uint64_t hz) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llu.%02llu", static_cast<unsigned long long>(hz / 1000),
                static_cast<unsigned long long>((hz % 1000 + 5) / 10));
  return buf;
}

// Column positions by header name; -1 where a column is missing.
class Columns {
 public:
  explicit Columns(const std::vector<std::string>& header) : header_(header) {}
  int Index(std::string_view name) const {
    for (size_t i = 0; i < header_.size(); ++i) {
      if (SameWord(Trim(header_[i]), name)) return static_cast<int>(i);
    }
    return -1;
  }

 private:
  std::vector<std::string> header_;
};

std::string_view Field(const std::vector<std::string>& fields, int index) {
  if (index < 0 || static_cast<size_t>(index) >= fields.size()) return {};
  return fields[static_cast<size_t>(index)];
}

// ---- This program's layout ------------------------------------------------------

constexpr const char* kCsvHeader = "number,name,frequency_hz,mode,squelch,step_hz,group,lockout,priority,comment";

// Reads the data lines of a comma-separated file whose first line names the
// columns; `row` turns the fields of one line into a channel or says why not.
template <typename RowReader>
Parsed ParseTable(std::string_view text, const std::vector<const char*>& required, RowReader row) {
  Parsed parsed;
  const std::vector<std::string_view> lines = Lines(text);
  size_t at = 0;
  while (at < lines.size() && Trim(lines[at]).empty()) ++at;
  if (at == lines.size()) return parsed;
  std::vector<std::string> header;
  if (!SplitCsv(lines[at], &header)) {
    parsed.problems.push_back({at + 1, "the header line cannot be read"});
    return parsed;
  }
  const Columns columns(header);
  for (const char* name : required) {
    if (columns.Index(name) < 0) {
      parsed.problems.push_back({at + 1, std::string("the header line has no column ") + name});
      return parsed;
    }
  }
  std::map<uint32_t, size_t> seen;  // number -> line
  std::vector<std::string> fields;
  for (size_t i = at + 1; i < lines.size(); ++i) {
    if (Trim(lines[i]).empty()) continue;
    if (!SplitCsv(lines[i], &fields)) {
      parsed.problems.push_back({i + 1, "a quoted field is not closed"});
      continue;
    }
    Channel channel;
    std::string why = row(columns, fields, &channel);
    if (why.empty()) why = CheckChannel(channel);
    if (why.empty()) {
      auto [it, fresh] = seen.emplace(channel.number, i + 1);
      if (!fresh) why = "channel " + std::to_string(channel.number) + " is on line " + std::to_string(it->second) + " already";
    }
    if (!why.empty()) {
      parsed.problems.push_back({i + 1, why});
      continue;
    }
    parsed.channels.push_back(std::move(channel));
  }
  return parsed;
}

std::string ReadOwnRow(const Columns& c, const std::vector<std::string>& f, Channel* ch) {
  uint64_t n = 0;
  if (!ParseUnsigned(Field(f, c.Index("number")), kMaxNumber, &n)) return "the number is not 0.." + std::to_string(kMaxNumber);
  ch->number = static_cast<uint32_t>(n);
  ch->name = std::string(Field(f, c.Index("name")));
  if (!ParseUnsigned(Field(f, c.Index("frequency_hz")), kMaxHz, &ch->hz) || ch->hz == 0) {
    return "the frequency is not a number of Hz up to 10 GHz";
  }
  const std::string_view mode = Field(f, c.Index("mode"));
  if (!mode.empty()) {
    ch->mode = ParseMode(mode);
    if (ch->mode < 0) return "unknown mode \"" + files::Printable(mode) + "\"";
  }
  const std::string_view squelch = Field(f, c.Index("squelch"));
  if (!squelch.empty()) {
    if (!ParseUnsigned(squelch, kMaxSquelch, &n)) return "the squelch is not 0..120";
    ch->squelch = static_cast<int>(n);
  }
  const std::string_view step = Field(f, c.Index("step_hz"));
  if (!step.empty() && !ParseUnsigned(step, kMaxHz, &ch->stepHz)) return "the step is not a number of Hz";
  ch->group = std::string(Field(f, c.Index("group")));
  if (!ParseFlag(Field(f, c.Index("lockout")), &ch->lockout)) return "lockout is not 0 or 1";
  if (!ParseFlag(Field(f, c.Index("priority")), &ch->priority)) return "priority is not 0 or 1";
  ch->comment = std::string(Field(f, c.Index("comment")));
  return {};
}

std::string WriteOwn(const std::vector<Channel>& channels) {
  std::string out = std::string(kCsvHeader) + "\n";
  for (const Channel& ch : channels) {
    out += std::to_string(ch.number) + "," + CsvField(ch.name) + "," + std::to_string(ch.hz) + "," + ModeName(ch.mode) + "," +
           (ch.squelch == kNoSquelch ? std::string() : std::to_string(ch.squelch)) + "," + std::to_string(ch.stepHz) + "," +
           CsvField(ch.group) + "," + (ch.lockout ? "1" : "0") + "," + (ch.priority ? "1" : "0") + "," + CsvField(ch.comment) +
           "\n";
  }
  return out;
}

// ---- The programming tool's CSV ------------------------------------------------

// Its usual columns, in its order; the ones this program has no value for
// are left empty.
constexpr const char* kChirpColumns[] = {"Location", "Name",        "Frequency",  "Duplex",   "Offset",   "Tone",
                                         "rToneFreq", "cToneFreq",  "DtcsCode",   "DtcsPolarity", "RxDtcsCode",
                                         "CrossMode", "Mode",       "TStep",      "Skip",     "Power",    "Comment",
                                         "URCALL",    "RPT1CALL",   "RPT2CALL",   "DVCODE"};

std::string ReadChirpRow(const Columns& c, const std::vector<std::string>& f, Channel* ch) {
  uint64_t n = 0;
  if (!ParseUnsigned(Field(f, c.Index("Location")), kMaxNumber, &n)) return "Location is not 0.." + std::to_string(kMaxNumber);
  ch->number = static_cast<uint32_t>(n);
  ch->name = std::string(Field(f, c.Index("Name")));
  if (!ParseScaled(Field(f, c.Index("Frequency")), 1000000, kMaxHz, &ch->hz) || ch->hz == 0) {
    return "Frequency is not a number of MHz up to 10 GHz";
  }
  // Duplex and Offset say where the radio transmits; a receiver listens on
  // Frequency whatever they say.
  const std::string_view mode = Field(f, c.Index("Mode"));
  if (!mode.empty()) {
    ch->mode = ForeignMode(mode, Format::kChirp);
    if (ch->mode < 0) return "unknown Mode \"" + files::Printable(mode) + "\"";
  } else {
    ch->mode = 2;
  }
  const std::string_view step = Field(f, c.Index("TStep"));
  if (!step.empty() && !ParseScaled(step, 1000, kMaxHz, &ch->stepHz)) return "TStep is not a number of kHz";
  const std::string_view skip = Field(f, c.Index("Skip"));
  if (SameWord(skip, "S")) {
    ch->lockout = true;
  } else if (SameWord(skip, "P")) {
    ch->priority = true;
  } else if (!skip.empty()) {
    return "Skip is not empty, S or P";
  }
  ch->comment = std::string(Field(f, c.Index("Comment")));
  // The tool has no banks in this file; a group travels nowhere.
  return {};
}

std::string WriteChirp(const std::vector<Channel>& channels) {
  std::string out;
  for (const char* col : kChirpColumns) out += std::string(out.empty() ? "" : ",") + col;
  out += "\n";
  for (const Channel& ch : channels) {
    std::map<std::string_view, std::string> v;
    v["Location"] = std::to_string(ch.number);
    v["Name"] = CsvField(ch.name);
    v["Frequency"] = FormatMhz(ch.hz);
    v["Offset"] = "0.000000";
    v["Mode"] = ExportMode(ch.mode, Format::kChirp);
    if (ch.stepHz != 0) v["TStep"] = FormatKhz(ch.stepHz);
    v["Skip"] = ch.lockout ? "S" : (ch.priority ? "P" : "");
    v["Comment"] = CsvField(ch.comment);
    bool first = true;
    for (const char* col : kChirpColumns) {
      if (!first) out += ",";
      first = false;
      auto it = v.find(col);
      if (it != v.end()) out += it->second;
    }
    out += "\n";
  }
  return out;
}

// ---- The SDR program's bookmarks -------------------------------------------------

std::vector<std::string_view> SplitSemicolons(std::string_view line) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t at = line.find(';', start);
    out.push_back(Trim(line.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start)));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

constexpr const char* kUntagged = "Untagged";

Parsed ParseGqrx(std::string_view text) {
  Parsed parsed;
  const std::vector<std::string_view> lines = Lines(text);
  uint32_t number = 1;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = Trim(lines[i]);
    if (line.empty() || line.front() == '#') continue;  // the two header lines, comments
    const std::vector<std::string_view> f = SplitSemicolons(line);
    if (f.size() == 2) continue;  // a tag and its colour
    if (f.size() < 4) {
      parsed.problems.push_back({i + 1, "not a tag (name; colour) or a bookmark (frequency; name; modulation; bandwidth; tags)"});
      continue;
    }
    Channel ch;
    if (!ParseUnsigned(f[0], kMaxHz, &ch.hz) || ch.hz == 0) {
      parsed.problems.push_back({i + 1, "the frequency is not a number of Hz up to 10 GHz"});
      continue;
    }
    ch.name = std::string(f[1]);
    ch.mode = ForeignMode(f[2], Format::kGqrx);
    if (ch.mode < 0) {
      parsed.problems.push_back({i + 1, "unknown modulation \"" + files::Printable(f[2]) + "\""});
      continue;
    }
    // The bandwidth belongs to the SDR program's filter; the receiver's
    // mode brings its own.
    if (f.size() > 4) {
      std::string_view tags = f[4];
      while (!tags.empty()) {
        const size_t comma = tags.find(',');
        const std::string_view tag = Trim(tags.substr(0, comma));
        if (!tag.empty() && !SameWord(tag, kUntagged)) {
          ch.group = std::string(tag);
          break;
        }
        if (comma == std::string_view::npos) break;
        tags.remove_prefix(comma + 1);
      }
    }
    const std::string why = CheckChannel(ch);
    if (!why.empty()) {
      parsed.problems.push_back({i + 1, why});
      continue;
    }
    ch.number = number++;
    parsed.channels.push_back(std::move(ch));
  }
  return parsed;
}

// The file has no way to quote: a separator in a name becomes a comma.
std::string GqrxText(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), ';', ',');
  return out;
}

std::string WriteGqrx(const std::vector<Channel>& channels) {
  // Tag colours from a fixed palette, in the order the groups appear.
  static const char* const kColours[] = {"#ff5555", "#55aaff", "#55cc55", "#ffaa00", "#aa55ff", "#00cccc", "#cc5599", "#999900"};
  std::vector<std::string> tags;
  for (const Channel& ch : channels) {
    std::string tag = GqrxText(ch.group);
    std::replace(tag.begin(), tag.end(), ',', ' ');
    if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  }
  char buf[512];
  std::string out = "# Tag name          ;  color\n";
  std::snprintf(buf, sizeof buf, "%-20s; %s\n", kUntagged, "#c0c0c0");
  out += buf;
  for (size_t i = 0; i < tags.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%-20s; %s\n", tags[i].c_str(), kColours[i % (sizeof kColours / sizeof kColours[0])]);
    out += buf;
  }
  out += "\n# Frequency ; Name                     ; Modulation          ;  Bandwidth; Tags\n";
  for (const Channel& ch : channels) {
    std::string tag = GqrxText(ch.group);
    std::replace(tag.begin(), tag.end(), ',', ' ');
    if (tag.empty()) tag = kUntagged;
    std::snprintf(buf, sizeof buf, "%12llu; %-25s; %-20s; %10llu; %s\n", static_cast<unsigned long long>(ch.hz),
                  GqrxText(ch.name).c_str(), ExportMode(ch.mode, Format::kGqrx),
                  static_cast<unsigned long long>(BookmarkBandwidth(ch.mode)), tag.c_str());
    out += buf;
  }
  return out;
}

}  // namespace

// ---- Formats ------------------------------------------------------------------------

const char* FormatName(Format format) {
  switch (format) {
    case Format::kCsv: return "csv";
    case Format::kChirp: return "chirp";
    case Format::kGqrx: return "gqrx";
  }
  return "?";
}

bool ParseFormat(std::string_view text, Format* format) {
  for (Format f : {Format::kCsv, Format::kChirp, Format::kGqrx}) {
    if (SameWord(text, FormatName(f))) {
      *format = f;
      return true;
    }
  }
  return false;
}

Format DetectFormat(std::string_view text) {
  for (std::string_view line : Lines(text)) {
    line = Trim(line);
    if (line.empty()) continue;
    if (line.size() >= 9 && SameWord(line.substr(0, 9), "Location,")) return Format::kChirp;
    if (line.front() == '#' || line.find(';') != std::string_view::npos) return Format::kGqrx;
    return Format::kCsv;
  }
  return Format::kCsv;
}

Parsed Parse(std::string_view text, Format format) {
  switch (format) {
    case Format::kCsv: return ParseTable(text, {"number", "frequency_hz"}, ReadOwnRow);
    case Format::kChirp: return ParseTable(text, {"Location", "Frequency"}, ReadChirpRow);
    case Format::kGqrx: return ParseGqrx(text);
  }
  return {};
}

std::string Write(const std::vector<Channel>& channels, Format format) {
  switch (format) {
    case Format::kCsv: return WriteOwn(channels);
    case Format::kChirp: return WriteChirp(channels);
    case Format::kGqrx: return WriteGqrx(channels);
  }
  return {};
}

// ---- Modes ----------------------------------------------------------------------------

const char* ModeName(int16_t mode) { return session::ModeName(mode); }

int16_t ParseMode(std::string_view name) {
  for (int16_t m = 0; m < session::kModeCount; ++m) {
    if (SameWord(name, session::ModeName(m))) return m;
  }
  return -1;
}

int16_t ForeignMode(std::string_view name, Format format) {
  struct Word {
    const char* name;
    int16_t mode;
  };
  // 0 CW 1 AM 2 FMN 3 FMW 4 LSB 5 USB 6 FMM 7 FM6
  static const Word kWords[] = {
      {"FM", 2},        {"NFM", 2},          {"Narrow FM", 2},    {"WFM", 3},        {"WFM (mono)", 3},
      {"WFM (stereo)", 3}, {"WFM (oirt)", 3}, {"AM", 1},          {"NAM", 1},        {"AM-Sync", 1},
      {"CW", 0},        {"CWR", 0},          {"CW-L", 0},         {"CW-U", 0},       {"LSB", 4},
      {"USB", 5},       {"DV", 2},           {"DN", 2},           {"PKT", 2},        {"RTTY", 5},
      {"DIG", 5},       {"FSK", 5},
  };
  static_cast<void>(format);  // both files use words from the same set
  const std::string_view trimmed = Trim(name);
  for (const Word& w : kWords) {
    if (SameWord(trimmed, w.name)) return w.mode;
  }
  return ParseMode(trimmed);
}

const char* ExportMode(int16_t mode, Format format) {
  if (format == Format::kCsv) return ModeName(mode);
  const bool chirp = format == Format::kChirp;
  switch (mode) {
    case 0: return chirp ? "CW" : "CW-U";
    case 1: return "AM";
    case 2: return chirp ? "FM" : "Narrow FM";
    case 3: return chirp ? "WFM" : "WFM (stereo)";
    case 4: return "LSB";
    case 5: return "USB";
    case 6: return chirp ? "FM" : "Narrow FM";
    case 7: return chirp ? "NFM" : "Narrow FM";
    default: return chirp ? "FM" : "Narrow FM";
  }
}

uint64_t BookmarkBandwidth(int16_t mode) {
  switch (mode) {
    case 0: return 500;
    case 1: return 10000;
    case 2: return 12500;
    case 3: return 160000;
    case 4:
    case 5: return 2800;
    case 6: return 25000;
    case 7: return 6000;
    default: return 10000;
  }
}

// ---- Words ------------------------------------------------------------------------------

bool ParseFrequency(std::string_view text, uint64_t* hz) {
  text = Trim(text);
  bool hertz = false;
  if (text.size() >= 2 && SameWord(text.substr(text.size() - 2), "hz")) {
    text.remove_suffix(2);
    hertz = true;
  }
  uint64_t scale = hertz ? 1 : 1000000;  // a bare number is MHz, "Hz" alone is hertz
  if (!text.empty()) {
    switch (Lower(text.back())) {
      case 'k': scale = 1000; text.remove_suffix(1); break;
      case 'm': scale = 1000000; text.remove_suffix(1); break;
      case 'g': scale = 1000000000; text.remove_suffix(1); break;
      default: break;
    }
  }
  uint64_t v = 0;
  if (!ParseScaled(text, scale, kMaxHz, &v) || v == 0) return false;
  *hz = v;
  return true;
}

std::string FormatMhz(uint64_t hz) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%llu.%06llu", static_cast<unsigned long long>(hz / 1000000),
                static_cast<unsigned long long>(hz % 1000000));
  return buf;
}

std::string CheckChannel(const Channel& ch) {
  if (ch.number > kMaxNumber) return "the number is not 0.." + std::to_string(kMaxNumber);
  if (ch.hz == 0 || ch.hz > kMaxHz) return "the frequency is not 1 Hz to 10 GHz";
  if (ch.mode < 0 || ch.mode >= session::kModeCount) return "the mode is not one of CW AM FMN FMW LSB USB FMM FM6";
  if (ch.squelch != kNoSquelch && (ch.squelch < 0 || ch.squelch > kMaxSquelch)) return "the squelch is not 0..120";
  if (ch.stepHz > kMaxHz) return "the step is above 10 GHz";
  if (HasControl(ch.name) || HasControl(ch.group) || HasControl(ch.comment)) {
    return "a name, group or comment holds a control character";
  }
  return {};
}

// ---- The list -------------------------------------------------------------------------------

const Channel* List::Find(uint32_t number) const {
  for (const Channel& ch : channels_) {
    if (ch.number == number) return &ch;
  }
  return nullptr;
}

uint32_t List::NextNumber() const { return channels_.empty() ? 1 : channels_.back().number + 1; }

void List::Put(const Channel& channel) {
  auto it = std::lower_bound(channels_.begin(), channels_.end(), channel.number,
                             [](const Channel& c, uint32_t n) { return c.number < n; });
  if (it != channels_.end() && it->number == channel.number) {
    *it = channel;
  } else {
    channels_.insert(it, channel);
  }
}

bool List::Remove(uint32_t number) {
  auto it = std::find_if(channels_.begin(), channels_.end(), [number](const Channel& c) { return c.number == number; });
  if (it == channels_.end()) return false;
  channels_.erase(it);
  return true;
}

size_t List::Import(const std::vector<Channel>& channels, Format format) {
  size_t count = 0;
  for (Channel ch : channels) {
    if (format == Format::kGqrx) {
      const bool known = std::any_of(channels_.begin(), channels_.end(),
                                     [&ch](const Channel& c) { return c.hz == ch.hz && c.name == ch.name; });
      if (known) continue;
      if (NextNumber() > kMaxNumber) break;
      ch.number = NextNumber();
    }
    Put(ch);
    ++count;
  }
  return count;
}

std::vector<Channel> List::Group(std::string_view group) const {
  std::vector<Channel> out;
  for (const Channel& ch : channels_) {
    if (group.empty() || SameWord(ch.group, group)) out.push_back(ch);
  }
  return out;
}

std::string DefaultPath(std::string* problem) { return files::DataFile("memories.csv", problem); }

Loaded Load(const std::string& path) {
  Loaded loaded;
  std::string text;
  bool truncated = false;
  const files::Result r = files::ReadFile(path, kReadLimit, files::Links::kFollowToOwned, &text, &truncated);
  if (r.outcome == files::Outcome::kMissing) {
    loaded.missing = true;
    return loaded;
  }
  if (!r.ok()) {
    loaded.error = r.why;
    return loaded;
  }
  if (truncated) {
    loaded.error = "is larger than " + std::to_string(kReadLimit >> 20) + " MiB";
    return loaded;
  }
  Parsed parsed = Parse(text, Format::kCsv);
  for (const Channel& ch : parsed.channels) loaded.list.Put(ch);
  loaded.problems = std::move(parsed.problems);
  return loaded;
}

bool Save(const std::string& path, const List& list, std::string* error) {
  const std::string dir = files::DirectoryOf(path);
  if (!files::MakeDataDirectories(dir)) {
    *error = dir + ": cannot be made";
    return false;
  }
  const files::Result r = files::ReplaceFile(path, Write(list.channels(), Format::kCsv));
  if (!r.ok()) {
    *error = path + ": " + r.why;
    return false;
  }
  return true;
}

}  // namespace tess::memories
