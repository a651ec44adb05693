// Memory channels: the list of frequencies a user keeps to come back to and
// to scan. A channel has a number, a name, a frequency in Hz, one of the
// receiver's modes, an optional squelch level of its own, a tuning step, a
// group (a bank: any word), a lock-out flag (a scan passes it by), a
// priority flag (a scan looks at it often) and a comment.
//
// The list lives in memories.csv in the user's data directory
// ($XDG_DATA_HOME/tessctl/, else ~/.local/share/tessctl/), a CSV file with
// a header line:
//   number,name,frequency_hz,mode,squelch,step_hz,group,lockout,priority,comment
//   1,Tower,118100000,AM,40,25000,air,0,1,
// squelch empty: the global squelch; step_hz 0: the band's usual step;
// lockout and priority 0 or 1. Fields with a comma, a quote or leading or
// trailing spaces are in double quotes, a quote inside doubled.
//
// The same lists read and written in the two layouts users already have:
// the CSV of the common radio-programming tool (Location, Name, Frequency in
// MHz, Duplex, Offset, Mode, TStep in kHz, Skip, Comment, ...) and the
// bookmarks.csv of the common SDR receiver program (a tag table, then
// "# Frequency ; Name ; Modulation ; Bandwidth; Tags"). The mode names map
// as ForeignMode/ExportMode say.
//
// Reading never stops at a bad line: the line is noted with its number and
// the rest is read. A caller must not write a file back that was not read
// whole (Parsed::whole()).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tess::memories {

inline constexpr uint32_t kMaxNumber = 99999;
inline constexpr uint64_t kMaxHz = 10000000000ull;  // 10 GHz
inline constexpr int kMaxSquelch = 120;
inline constexpr int kNoSquelch = -1;
// memories.csv and imported files are read up to this size.
inline constexpr size_t kReadLimit = size_t{16} << 20;

struct Channel {
  uint32_t number = 0;
  std::string name;
  uint64_t hz = 0;
  int16_t mode = 1;            // the receiver's mode number: 0 CW 1 AM 2 FMN 3 FMW 4 LSB 5 USB 6 FMM 7 FM6
  int squelch = kNoSquelch;    // 0..120, kNoSquelch: the global squelch
  uint64_t stepHz = 0;         // 0: the band's usual step
  std::string group;
  bool lockout = false;
  bool priority = false;
  std::string comment;
  friend bool operator==(const Channel&, const Channel&) = default;
};

enum class Format { kCsv, kChirp, kGqrx };
const char* FormatName(Format format);  // "csv", "chirp", "gqrx"
// "csv", "chirp", "gqrx" (any case); false for anything else.
bool ParseFormat(std::string_view text, Format* format);
// The layout of a file by its first lines: the programming tool's header
// (starting "Location,"), a bookmarks file (a "# Tag name" or
// "# Frequency" header, or semicolons), else this program's own.
Format DetectFormat(std::string_view text);

struct Problem {
  size_t line = 0;   // 1-based
  std::string what;  // one line, without the file's name
};

struct Parsed {
  std::vector<Channel> channels;
  std::vector<Problem> problems;
  bool whole() const { return problems.empty(); }
};

// Reads `text` in `format`. Bookmarks carry no numbers: their channels are
// numbered from 1 in file order (Import renumbers them).
Parsed Parse(std::string_view text, Format format);
// The text of `channels` in `format`, with its header.
std::string Write(const std::vector<Channel>& channels, Format format);

// ---- Modes -------------------------------------------------------------------

// The receiver's mode names: "CW", "AM", "FMN", "FMW", "LSB", "USB", "FMM",
// "FM6"; "?" outside 0..7.
const char* ModeName(int16_t mode);
// One of the names above in any case; -1 otherwise.
int16_t ParseMode(std::string_view name);
// A mode name of the programming tool or the SDR program mapped to the
// receiver's (FM, NFM -> FMN; WFM, "WFM (stereo)" -> FMW; "Narrow FM" ->
// FMN; AM, NAM, "AM-Sync" -> AM; CW, CWR, CW-L, CW-U -> CW; LSB, USB;
// digital voice and packet (DV, DN, PKT) -> FMN; RTTY, DIG, FSK -> USB; the
// receiver's own names as themselves); -1 for anything else.
int16_t ForeignMode(std::string_view name, Format format);
// The receiver's mode in the programming tool's or the SDR program's words:
// CW -> CW / CW-U, AM -> AM, FMN -> FM / Narrow FM, FMW -> WFM /
// "WFM (stereo)", LSB, USB, FMM -> FM / Narrow FM, FM6 -> NFM / Narrow FM.
const char* ExportMode(int16_t mode, Format format);
// The filter width the bookmarks file is given for a mode, in Hz.
uint64_t BookmarkBandwidth(int16_t mode);

// ---- Words ---------------------------------------------------------------------

// A frequency as a user types it: a number with an optional unit Hz, k (kHz),
// M (MHz), G (GHz), any case; a bare number is MHz. Rounded to the nearest Hz;
// false for anything else or outside 1 Hz .. 10 GHz.
bool ParseFrequency(std::string_view text, uint64_t* hz);
// "145.500000" (MHz with six decimals, as the programming tool writes).
std::string FormatMhz(uint64_t hz);

// Empty when the channel may be stored; else why not, in a few words (no
// number or frequency out of range, a name, group or comment with a line
// end or another control character, a squelch out of 0..120).
std::string CheckChannel(const Channel& channel);

// ---- The list ------------------------------------------------------------------

// The list sorted by number, numbers unique.
class List {
 public:
  const std::vector<Channel>& channels() const { return channels_; }
  const Channel* Find(uint32_t number) const;
  // The lowest number above every channel's (1 for an empty list).
  uint32_t NextNumber() const;
  // Puts `channel` in, in place of one with the same number.
  void Put(const Channel& channel);
  bool Remove(uint32_t number);
  // Channels read from a file into the list. Numbered layouts (this
  // program's, the programming tool's) replace a channel of the same number;
  // bookmarks get numbers after the highest in use, and a bookmark whose
  // frequency and name a channel has already is not added again. Returns the
  // number of channels added or replaced.
  size_t Import(const std::vector<Channel>& channels, Format format);
  // The channels of one group ("" for all).
  std::vector<Channel> Group(std::string_view group) const;

 private:
  std::vector<Channel> channels_;
};

// The default place of the list: <data directory>/memories.csv; "" with
// *problem when the user has no home directory.
std::string DefaultPath(std::string* problem);

// What Load found.
struct Loaded {
  List list;
  std::vector<Problem> problems;  // lines that could not be read (the rest is in list)
  bool missing = false;           // no file yet: an empty list
  std::string error;              // the file could not be read at all
  bool whole() const { return error.empty() && problems.empty(); }
};

// Reads memories.csv (this program's layout) at `path`. A missing file is an
// empty list.
Loaded Load(const std::string& path);
// Writes the list to `path` through the safe file layer (a temporary file
// renamed over the name; never through a link), making the directory when
// missing. False with *error when it could not.
bool Save(const std::string& path, const List& list, std::string* error);

}  // namespace tess::memories
