/*
 * Turns the session's known state, facts and status codes into the plain values that the page
 * messages carry, keeping no state of its own.
 */
#include "web/receiver_view.h"

#include <cstdio>

namespace tess::web {

namespace {

// The high byte is the major number, the low byte the minor, padded to two digits: 0x0232 gives
// "2.50", 0x0205 gives "2.05".
std::string VersionText(uint16_t version) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%02u", version >> 8, version & 0xFFu);
  return text;
}

}  // namespace

ReceiverState StateOf(const session::KnownState& k) {
  ReceiverState s;
  s.open = k.open;
  // Closed leaves mode and volume at 0, not at the -1 that marks them unknown while open.
  if (!s.open) return s;
  s.hz = k.hz.value_or(0);
  s.mode = k.mode.value_or(int16_t{-1});
  s.volume = k.volume.value_or(int16_t{-1});
  s.mute = k.mute.value_or(false);
  s.atten = k.atten.value_or(false);
  s.power = k.power.value_or(false);
  s.bfo = k.bfo.value_or(int16_t{0});
  s.ifShift = k.ifShift.value_or(int16_t{0});
  return s;
}

ReceiverFacts FactsOf(const session::Facts& k, const std::string& server) {
  ReceiverFacts f;
  f.server = server;
  // The server's name is set before this check, so it reaches the pages even while no receiver is
  // open.
  if (!k.open) return f;
  f.model = k.model;
  f.port = k.port;
  f.driverVersion = VersionText(k.driverVersion);
  f.serial = k.serial;
  f.us = k.us;
  f.minHz = k.minHz;
  f.maxHz = k.maxHz;
  for (int16_t m = 0; m < session::kModeCount; ++m) {
    if (k.HasMode(m)) f.modes.push_back(m);
  }
  f.maxVolume = k.maxVolume;
  f.hasBfo = k.hasBfo;
  f.bfoRange = k.bfoRange;
  f.hasIfShift = k.hasIfShift;
  f.ifShiftRange = k.ifShiftRange;
  return f;
}

std::string RefusalWords(session::Status status) {
  return status == session::Status::kOk ? std::string() : std::string(session::StatusText(status));
}

}  // namespace tess::web
