// Events for other programs, over MQTT: what the receiver is doing, for
// home-automation and alerting programs that subscribe to a broker.
//
//   P/state     retained, on every change:
//               {"frequency_hz":145500000,"mode":"FMN","level":42,
//                "squelch_open":true,"scanning":false,"channel":"Repeater"}
//               (channel null when not on a memory channel)
//   P/activity  at a hit's start and at its end:
//               {"event":"start","start_utc":"2026-12-24T19:03:11Z",
//                "frequency_hz":...,"mode":"FMN","name":"...","peak_level":57}
//               {"event":"end", the same and "end_utc", "duration_s",
//                "recording" (null for none)}
//   P/status    retained "online" while connected; the broker sets
//               "offline" (the will) when the connection drops.
//
// P is the prefix, by default tessctl/<host name>/<receiver>, the receiver
// being its port as the program names it, lower case: "180" for a card at
// 180h, "com2" for an external unit on COM2, and "sim-180", "sim-com2" for
// the virtual receiver there.
//
// A Publisher owns one thread that owns the connection: it connects,
// publishes, notices a lost connection and reconnects after 1, 2, 4, ... up
// to 30 s. The caller's calls only leave the message for that thread and
// return at once: a broker that is down, slow or unreachable never holds up
// the caller. Messages go out in the order they were given; a state given
// right after a state not yet sent replaces it. While there is no connection
// up to kQueued messages wait (older ones are dropped), and on every
// connection the latest state is sent again (a restarted broker may have
// lost the retained one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tess::events {

inline constexpr uint16_t kDefaultPort = 1883;
inline constexpr size_t kQueued = 256;

// The broker and the topic prefix: tessctld's --mqtt HOST:PORT and
// --mqtt-prefix P.
struct Options {
  std::string host;               // "" : no publishing
  uint16_t port = kDefaultPort;
  std::string prefix;             // "" : tessctl/<host name>/receiver (a program that knows
                                  // its receiver gives DefaultPrefix(HostName(), ReceiverId(...)))
  int maxBackoffSeconds = 30;     // the longest wait between two connection attempts
};

// HOST:PORT, HOST (port 1883), [IPv6]:PORT or [IPv6]. False with *error
// (a line naming the option) for anything else.
bool ParseBroker(std::string_view text, Options* options, std::string* error);
// A topic prefix: not empty, no '+' or '#' (they are wildcards), no empty
// level (no leading, trailing or doubled '/'), no control characters.
bool CheckPrefix(std::string_view prefix, std::string* error);
// Takes one of the two options: `name` is "--mqtt" or "--mqtt-prefix" and
// `value` its value. Returns false when `name` is neither (nothing
// changed); else true, with *error set when the value is bad.
bool TakeOption(std::string_view name, std::string_view value, Options* options, std::string* error);

// "sim-180", "com2", "180": the receiver's part of the default prefix, from
// the port name a session gives ("180", "COM2"), anything but letters,
// digits and '-' turned into '-'.
std::string ReceiverId(std::string_view portName, bool isVirtual);
// "tessctl/<host name>/<receiver id>"; the host name made safe as a topic
// level the same way.
std::string DefaultPrefix(std::string_view hostName, std::string_view receiverId);
// This machine's host name ("localhost" when it has none).
std::string HostName();

struct State {
  uint64_t frequencyHz = 0;
  std::string mode;
  int level = 0;
  bool squelchOpen = false;
  bool scanning = false;
  std::string channel;  // "" : not on a memory channel (null in the message)
  friend bool operator==(const State&, const State&) = default;
};

struct Activity {
  bool end = false;         // false: the hit started; true: it ended
  int64_t startUs = 0;      // Unix time, microseconds
  int64_t endUs = 0;        // the end only
  uint64_t frequencyHz = 0;
  std::string mode;
  std::string name;
  int peakLevel = 0;        // so far, at the start
  std::string recording;    // the end only; "" : null
};

std::string StateJson(const State& state);
std::string ActivityJson(const Activity& activity);

class Publisher {
 public:
  // Starts the connection thread (nothing waits for the broker). nullptr
  // with *error when options.host is empty, the prefix is bad, or the MQTT
  // library cannot start.
  static std::unique_ptr<Publisher> Start(const Options& options, std::string* error);
  // Says "offline" and disconnects when connected, then ends the thread.
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // A state equal to the last one given is not sent again.
  void PublishState(const State& state);
  void PublishActivity(const Activity& activity);

  const std::string& prefix() const;
  // The connection is up (the broker acknowledged it).
  bool Connected() const;
  // How many times a connection was made (tests wait for a reconnection).
  uint64_t Connections() const;
  // Messages dropped because the queue was full.
  uint64_t Dropped() const;

  struct Impl;

 private:
  explicit Publisher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tess::events
