// Fuzz harness: any byte stream from a rig-control client, through the line
// assembly and the dispatcher, onto a session on the virtual receiver (any
// model, card or serial, US or not, the meter answering or not).
//
// Input layout (missing bytes read as 0):
//   byte 0  bits 0-3 the model (index into the model table), bit 4 US
//           version, bit 5 on COM2 instead of the card, bit 6 a silent meter,
//           bit 7 a cold start (else the receiver is running: a warm start)
//   byte 1  how the stream is cut into reads: 1 + (byte % 64) bytes each
//   then    the client's bytes
//
// Properties: every reply is printable text in whole lines, each error code
// the server wrote is one the protocol defines, the connection ends only on quit or abuse,
// the receiver's state stays inside the model's limits, and the block the
// session leaves behind holds the frequency the session last reported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "rigctl/protocol.h"
#include "session/session.h"
#include "sim/controller.h"
#include "sim/models.h"
#include "sim/rig.h"

namespace tess::fuzz {

// The replies' text, and the error codes the server wrote (as the
// dispatcher reports them: an argument echoed in an extended reply's header
// may read like "RPRT n" and is no code).
inline std::string CheckReplies(const std::string& out, const std::vector<int>& codes) {
  if (!out.empty() && out.back() != '\n') return "a reply does not end with a line end";
  for (char c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\n' && c != '\t') || u >= 0x7F) return "a reply holds a byte that is not text";
  }
  static const int kCodes[] = {0, 1, 4, 5, 6, 8, 9, 11};
  for (int code : codes) {
    bool known = false;
    for (int k : kCodes) known |= code == k;
    if (!known) return "unknown error code RPRT -" + std::to_string(code);
  }
  return "";
}

inline std::string CheckRigctlProtocol(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t what = in.Byte();
  const size_t chunk = 1 + in.Byte() % 64;
  const std::string stream = in.Rest();

  sim::SimOptions o;
  constexpr size_t kModels = sizeof sim::kModelRows / sizeof sim::kModelRows[0];
  o.model = sim::kModelRows[(what & 0x0Fu) % kModels].code;
  o.modelGiven = true;
  o.us = (what & 0x10u) != 0;
  if ((what & 0x20u) != 0) o.comPort = 2;
  o.faults.silentMeter = (what & 0x40u) != 0;
  o.warm = (what & 0x80u) == 0;

  console::NullSink quiet;
  console::SetSink(&quiet);
  std::string failure;
  {
    sim::Rig rig(o);
    rig.log().KeepInMemory(false);
    platform::SetCurrent(&rig.machine());
    session::Session session;
    if (session.Open() != session::Status::kOk) {
      failure = "the virtual receiver was not found";
    } else {
      rigctl::Dispatcher dispatcher(session);
      rigctl::Connection connection(dispatcher);
      rigctl::Connection::State state = rigctl::Connection::State::kOpen;
      for (size_t at = 0; at < stream.size() && state == rigctl::Connection::State::kOpen && failure.empty();
           at += chunk) {
        std::string out;
        std::vector<int> codes;
        const std::string piece = stream.substr(at, chunk);
        state = connection.Feed(piece.data(), piece.size(), &out, &codes);
        failure = CheckReplies(out, codes);
        if (!failure.empty()) break;
        if (session.Frequency() < session.MinHz() || session.Frequency() > session.MaxHz()) {
          failure = "frequency " + std::to_string(session.Frequency()) + " outside the model's range";
        } else if (!session.HasMode(session.Mode())) {
          failure = "mode " + std::to_string(session.Mode()) + " that the model does not have";
        } else if (session.Volume() < 0 || session.Volume() > session.MaxVolume()) {
          failure = "volume " + std::to_string(session.Volume()) + " outside 0.." + std::to_string(session.MaxVolume());
        }
        if (state == rigctl::Connection::State::kDrop && out.find("RPRT -8") == std::string::npos) {
          failure = "dropped without saying why";
        }
      }
      const uint64_t last = session.Frequency();
      session.Close();
      if (failure.empty() && rig.controller() != nullptr) {
        const auto& block = rig.controller()->state().block;
        const uint32_t arg = static_cast<uint32_t>(block[0]) | (static_cast<uint32_t>(block[1]) << 8) |
                             (static_cast<uint32_t>(block[2]) << 16) | (static_cast<uint32_t>(block[3]) << 24);
        const uint64_t stored = (arg & 0x80000000u) != 0 ? static_cast<uint64_t>(arg & 0x7FFFFFFFu) * 10 : arg;
        if (stored != last) {
          failure = "the block holds " + std::to_string(stored) + " Hz, the session said " + std::to_string(last);
        }
      }
    }
    platform::SetCurrent(nullptr);
  }
  console::SetSink(nullptr);
  return failure;
}

}  // namespace tess::fuzz
