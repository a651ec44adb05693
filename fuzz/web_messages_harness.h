// Fuzz harness: any message a page could send over the panel's live
// connection, through the request reader and the reply writers.
//
// Input: the message's bytes, as they arrive in one WebSocket text frame.
//
// Properties: reading never fails any other way than with a reason; a
// request it takes holds fields within their bounds (a frequency up to
// 1 THz, 16-bit control values, a mode 0..7); and
// every reply written for it, taken or refused, is one JSON object of the
// right type that carries back the request's id.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "web/messages.h"

namespace tess::fuzz {

inline std::string CheckWebMessages(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  web::Request request;
  std::string error;
  const bool ok = web::ParseRequest(text, &request, &error);
  web::ReceiverState state;
  state.open = true;
  state.mode = request.mode;
  std::string reply;
  if (ok) {
    if (!error.empty()) return "a request taken with an error text";
    if (request.hz > 1'000'000'000'000ull) return "a frequency beyond the field's bound";
    if (request.value < -32767 || request.value > 32767) return "a control value beyond 16 bits";
    if (request.mode < 0 || request.mode > 7) return "a mode outside 0..7";
    reply = web::ReplyMessage(request, size % 2 == 0, "out of range", state);
  } else {
    if (error.empty()) return "a request refused without a reason";
    reply = web::ErrorMessage(request.hasId ? &request : nullptr, error);
  }
  const nlohmann::json parsed = nlohmann::json::parse(reply, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return "a reply that is not a JSON object";
  if (parsed.value("type", "") != (ok ? "reply" : "error")) return "a reply of the wrong type";
  if (request.hasId && (!parsed.contains("id") || parsed["id"] != request.id)) return "a reply without the request's id";
  return "";
}

}  // namespace tess::fuzz
