// The messages between the panel page and the server, as JSON text over the
// WebSocket. The page sends one request per message:
//
//   {"op":"tune","hz":7030000}         {"op":"mode","mode":"CW"}
//   {"op":"volume","value":20}          {"op":"mute","on":true}
//   {"op":"atten","on":false}           {"op":"power","on":true}
//   {"op":"bfo","hz":-500}              {"op":"ifshift","hz":300}
//   {"op":"scope","on":true,"span":200000,"step":1000}   (span/step 0: by mode)
//   {"op":"scope","on":true,"raster":12500}   (the stations' channels; 0: the band's, 8333: 8.33 kHz)
//   {"op":"ping"}
//
// each with an optional "id" (an integer) that the reply carries back. The
// server sends "hello" (the receiver's facts and state: among them each mode
// as {"name","label"} and, on a US version, the "lockout" bands [low, high]
// it may not tune inside) on connecting,
// "reply" for every request, "state" whenever the receiver changed, whoever
// changed it, "meter" with every signal reading, "status" when the receiver
// stops or starts answering, "scope" with the band scope's latest steps,
// "sweep" with each complete sweep and the stations found in it, and "error"
// for a message it could not take.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tess::web {

enum class Op { kTune, kMode, kVolume, kMute, kAtten, kPower, kBfo, kIfShift, kScope, kPing };
const char* OpName(Op op);

struct Request {
  Op op = Op::kPing;
  bool hasId = false;
  int64_t id = 0;
  uint64_t hz = 0;       // tune
  int64_t value = 0;     // volume, bfo, ifshift (checked against int16 by the caller's receiver)
  int16_t mode = 0;      // mode
  bool on = false;       // mute, atten, power, scope
  uint64_t span = 0;     // scope
  uint64_t step = 0;     // scope
  bool hasRaster = false;  // scope
  uint64_t raster = 0;     // scope: Hz, 0 the band's own
};

// Parses one message from a page. On failure returns false with a short
// reason for the error reply, and the id when the message had a readable one.
bool ParseRequest(std::string_view text, Request* out, std::string* error);

// The receiver's state as every client shows it.
struct ReceiverState {
  bool open = false;
  uint64_t hz = 0;
  int16_t mode = 0;
  int16_t volume = 0;
  bool mute = false;
  bool atten = false;
  bool power = false;
  int16_t bfo = 0;
  int16_t ifShift = 0;
  friend bool operator==(const ReceiverState&, const ReceiverState&) = default;
};

// What does not change while the receiver is open.
struct ReceiverFacts {
  std::string model;
  std::string port;
  std::string driverVersion;  // "2.50"
  std::string server;         // "tessctld 2.50"
  bool serial = false;
  bool us = false;
  uint64_t minHz = 0;
  uint64_t maxHz = 0;
  std::vector<int16_t> modes;
  int16_t maxVolume = 0;
  bool hasBfo = false;
  int16_t bfoRange = 0;
  bool hasIfShift = false;
  int16_t ifShiftRange = 0;
};

struct ScopeSettings {
  bool running = false;  // some page is showing the scope
  uint64_t span = 0;
  uint64_t step = 0;
  bool byMode = true;    // span and step follow the mode
  uint64_t raster = 0;   // the stations are put on channels this far apart (Hz; 8333: 8.33 kHz); 0: the band's
};

struct FoundStation {
  uint64_t hz = 0;
  int16_t level = 0;
  uint64_t widthHz = 0;
  std::string name;  // "" when nothing names it
};

std::string HelloMessage(const ReceiverFacts& facts, const ReceiverState& state, const ScopeSettings& scope,
                         bool answering);
std::string StateMessage(const ReceiverState& state);
std::string ReplyMessage(const Request& request, bool ok, std::string_view error,
                         const ReceiverState& state);
std::string ErrorMessage(const Request* request, std::string_view error);
std::string MeterMessage(int level);
std::string StatusMessage(bool answering, std::string_view text);
std::string ScopeSettingsMessage(const ScopeSettings& scope);
// Steps [from, from + levels.size()) of sweep `sweep` (levels < 0: refused).
std::string ScopeStepsMessage(uint64_t sweep, uint64_t startHz, uint64_t stepHz, uint64_t count,
                              uint64_t from, const std::vector<int16_t>& levels);
std::string SweepMessage(uint64_t sweep, uint64_t startHz, uint64_t stepHz, const std::vector<int16_t>& levels,
                         const std::vector<FoundStation>& stations, int noiseFloor, double wallMs);

}  // namespace tess::web
