// Scanning that stops on a signal: the squelch on the meter, and the scan of
// a list of memory channels or the search of a range by a step that tunes a
// channel, waits the dwell, reads the meter, and when the squelch opens stays
// there while it is open and a hang time after, then goes on.
//
// The Scanner is a state machine over a scan::Tuner with no thread and no
// clock of its own: Step() does the next piece of work (tune, or read the
// meter) and says at what time on the receiver's clock (Tuner::NowUs) it
// wants to be called again. Whoever drives it decides how that time is
// waited for: tessctld runs each step as a job of the receiver's worker and
// waits between them on a timer, so other clients' commands come in between;
// tessctl-scan and the tests let the virtual receiver's own clock run
// (Tuner::Settle), so a scan of a virtual band is the same every time.
//
// A priority channel (the first memory channel marked priority that is not
// locked out) is looked at every priorityIntervalUs: between two channels,
// and from a hold, going back to the held channel when it is quiet; when it
// is active the scan stays there (a hold left for it ends at that moment).
//
// The squelch: open when a reading is at or above the level (0..120, so 0 is
// always open), and once open it closes only when a reading falls more than
// kHysteresis below it, so a signal on the edge does not chatter.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "memories/memories.h"
#include "scan/tuner.h"

namespace tess::scanner {

inline constexpr int kMaxSquelch = 120;
// A squelch that opened closes at a reading below level - kHysteresis.
inline constexpr int kHysteresis = 2;
// Above the virtual band's and a quiet antenna's noise (5..15), below a
// station that can be listened to.
inline constexpr int kDefaultSquelch = 30;
inline constexpr int64_t kDefaultDwellUs = 50000;
inline constexpr int64_t kDefaultHangUs = 2000000;
inline constexpr int64_t kDefaultPriorityIntervalUs = 2000000;
// How often the meter is read while a channel is held.
inline constexpr int64_t kDefaultHoldPollUs = 100000;
// Step() has nothing to do until a control says so.
inline constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

class Squelch {
 public:
  // One reading against `level`; returns whether the squelch is open after it.
  bool Feed(int reading, int level) {
    open_ = open_ ? reading >= level - kHysteresis : reading >= level;
    return open_;
  }
  bool open() const { return open_; }
  void Close() { open_ = false; }
  void Set(bool open) { open_ = open; }

 private:
  bool open_ = false;
};

struct Settings {
  int squelch = kDefaultSquelch;  // the global level; a channel's own overrides it
  int64_t dwellUs = kDefaultDwellUs;
  int64_t hangUs = kDefaultHangUs;
  int64_t priorityIntervalUs = kDefaultPriorityIntervalUs;  // 0: no priority look
  int64_t holdPollUs = kDefaultHoldPollUs;
};

// A range searched by a step, in one mode.
struct Range {
  uint64_t startHz = 0;
  uint64_t stopHz = 0;
  uint64_t stepHz = 0;
  int16_t mode = 2;
  bool Valid() const { return stepHz > 0 && startHz > 0 && stopHz >= startHz; }
  uint64_t Count() const { return Valid() ? (stopHz - startHz) / stepHz + 1 : 0; }
};
// "START..STOP/STEP[/MODE]", each a frequency as memories::ParseFrequency
// takes it (a bare number is MHz), the mode a receiver mode name (default
// FMN). False with *error for anything else.
bool ParseRange(std::string_view text, Range* range, std::string* error);

enum class Kind { kNone, kMemories, kSearch };
const char* KindName(Kind kind);  // "", "memories", "search"

// A signal heard: from the reading that opened the squelch to the first
// reading that found it closed for good (the hang time is not part of it).
struct Hit {
  int64_t startUs = 0;  // Unix time on the receiver's clock
  int64_t endUs = 0;    // 0 while it goes on
  uint64_t hz = 0;
  int16_t mode = 0;
  uint32_t number = 0;  // the memory channel, 0 for none
  std::string name;     // the memory channel's name, "" for none
  int peakLevel = 0;
  // The file recording the receiver's sound during the hit, "" for none
  // (the Scanner leaves it empty; Service names it, see ServiceOptions).
  std::string recording;
};

// What the scanner is doing, for the pages and the rig-control clients.
struct Status {
  Kind kind = Kind::kNone;   // kNone: not scanning
  std::string group;         // the memories' group scanned ("" all)
  uint64_t hz = 0;           // the channel tuned (0 before the first)
  uint32_t number = 0;       // its memory channel, 0 for none
  std::string name;          // its name, "" for none
  bool holding = false;      // stopped on a signal (or in its hang time)
  bool priorityLook = false; // on the priority channel for a look
  int level = -1;            // the last reading, -1 none yet
  bool squelchOpen = false;
  size_t lockouts = 0;       // frequencies locked out in this scan
  bool scanning() const { return kind != Kind::kNone; }
  bool operator==(const Status&) const = default;
};

class Scanner {
 public:
  explicit Scanner(Settings settings = {}) : settings_(settings) {}

  Settings& settings() { return settings_; }
  const Settings& settings() const { return settings_; }
  // The memory channels scanned and named (a running scan keeps its list).
  void SetMemories(std::vector<memories::Channel> channels) { memories_ = std::move(channels); }
  const std::vector<memories::Channel>& memories() const { return memories_; }

  // Starts scanning the channels of `group` ("" every channel) that are not
  // locked out. False with *why when there is none.
  bool StartMemories(const std::string& group, std::string* why);
  // Starts searching `range`. False with *why when it is not a range.
  bool StartSearch(const Range& range, std::string* why);
  // Ends the scan (a hit in progress ends at `nowUs`).
  void Stop(int64_t nowUs);
  // Moves on at the next step: a hit in progress ends then.
  void Skip();
  // Adds the channel tuned to this scan's lock-outs and moves on.
  void LockOut();

  // Does the next piece of work on `tuner` and returns when (its NowUs)
  // the next is due; kNever while not scanning. A tuner that is lost stops
  // the scan.
  int64_t Step(scan::Tuner& tuner);

  const Status& status() const { return status_; }
  // The squelch level for a channel (its own, else the global one).
  int SquelchFor(int channelSquelch) const;

  // Told at a hit's start and at its end (on the thread that calls Step
  // and Stop).
  std::function<void(const Hit&)> onHitStart;
  std::function<void(const Hit&)> onHitEnd;

 private:
  struct Slot {
    uint64_t hz = 0;
    int16_t mode = 0;
    uint32_t number = 0;
    std::string name;
    int squelch = -1;
  };
  // kPeek: a look at the priority channel from a hold, going back to the
  // held channel when it is quiet.
  enum class Phase { kTune, kDwell, kHold, kPeek };
  size_t Count() const;
  Slot SlotAt(size_t index) const;
  const memories::Channel* PriorityChannel() const;
  bool PriorityDue(int64_t nowUs) const;
  bool Locked(uint64_t hz) const { return lockedHz_.count(hz) != 0; }
  void Begin(Kind kind);
  void EndHit(int64_t endUs);
  // Tunes the next channel; false when every one is locked out or the tuner is lost.
  bool TuneNext(scan::Tuner& tuner, int64_t nowUs);
  bool TuneSlot(scan::Tuner& tuner, const Slot& slot);
  const memories::Channel* ChannelAt(uint64_t hz) const;

  Settings settings_;
  std::vector<memories::Channel> memories_;
  std::vector<memories::Channel> list_;  // the channels of the memory scan
  Range range_;
  std::set<uint64_t> lockedHz_;
  Status status_;
  Phase phase_ = Phase::kTune;
  Slot slot_;
  Slot held_;                // the channel a peek goes back to
  size_t next_ = 0;          // the index tuned after the current one
  int16_t modeSet_ = -1;     // the mode this scan last set
  uint64_t hzSet_ = 0;
  Squelch squelch_;
  bool skip_ = false;
  bool inHit_ = false;
  Hit hit_;
  int64_t closedSinceUs_ = 0;  // the squelch closed during a hold (0: open)
  int64_t lastPriorityUs_ = 0;
};

// Drives `scanner` on `tuner` alone (no worker): each step, then the wait for
// the next through Tuner::Settle, until the tuner's clock reaches `untilUs`
// (kNever: no end), the scan ends, or `*stop` becomes true. A hit still in
// progress then ends at that moment.
void Run(Scanner& scanner, scan::Tuner& tuner, int64_t untilUs, const std::atomic<bool>* stop = nullptr);

}  // namespace tess::scanner
