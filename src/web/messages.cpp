// Reading the page's requests and writing the server's messages. Anything a
// page can send is checked here: the wrong type, a missing field, a number
// too large for the field, a name that is no mode; none of it reaches the
// receiver.
#include "web/messages.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "record/receiver_facts.h"
#include "scan/raster.h"

namespace tess::web {

using nlohmann::json;

namespace {

struct OpNameEntry {
  Op op;
  const char* name;
};
constexpr OpNameEntry kOps[] = {
    {Op::kTune, "tune"},   {Op::kMode, "mode"},   {Op::kVolume, "volume"}, {Op::kMute, "mute"},
    {Op::kAtten, "atten"}, {Op::kPower, "power"}, {Op::kBfo, "bfo"},       {Op::kIfShift, "ifshift"},
    {Op::kScope, "scope"}, {Op::kPing, "ping"},
};

// An integer field within [lo, hi]; JSON numbers such as 7030000.0 that are
// whole count as integers, 7030000.5 does not.
bool IntegerField(const json& message, const char* name, int64_t lo, int64_t hi, int64_t* out,
                  std::string* error) {
  auto it = message.find(name);
  if (it == message.end()) {
    *error = std::string("missing \"") + name + "\"";
    return false;
  }
  if (it->is_number_integer()) {
    if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(hi)) {
      *error = std::string("\"") + name + "\" out of bounds";
      return false;
    }
    int64_t v = it->get<int64_t>();
    if (v < lo || v > hi) {
      *error = std::string("\"") + name + "\" out of bounds";
      return false;
    }
    *out = v;
    return true;
  }
  if (it->is_number_float()) {
    double d = it->get<double>();
    if (!std::isfinite(d) || d != std::floor(d) || d < static_cast<double>(lo) || d > static_cast<double>(hi)) {
      *error = std::string("\"") + name + "\" is not a whole number in bounds";
      return false;
    }
    *out = static_cast<int64_t>(d);
    return true;
  }
  *error = std::string("\"") + name + "\" is not a number";
  return false;
}

bool BoolField(const json& message, const char* name, bool* out, std::string* error) {
  auto it = message.find(name);
  if (it == message.end() || !it->is_boolean()) {
    *error = std::string("\"") + name + "\" must be true or false";
    return false;
  }
  *out = it->get<bool>();
  return true;
}

// Frequencies: up to 1 THz, far beyond any model, so that the receiver's own
// range check is what refuses them (with its range in the message).
constexpr int64_t kMaxHzField = 1'000'000'000'000;
constexpr int64_t kInt16Bound = 32767;

// The largest channel raster a page may ask for.
constexpr int64_t kMaxRasterHz = 10'000'000;

// With the state, the channels the tuning controls step by where the
// receiver is: the band's raster, else by mode (0: none).
json StateJson(const ReceiverState& s) {
  const uint64_t raster = s.open ? scan::TuningRaster(s.hz, s.mode).SpacingHz() : 0;
  return json{{"open", s.open},   {"hz", s.hz},       {"mode", facts::ModeName(s.mode)},
              {"volume", s.volume}, {"mute", s.mute},   {"atten", s.atten},
              {"power", s.power}, {"bfo", s.bfo},     {"ifshift", s.ifShift}, {"raster", raster}};
}

json ScopeJson(const ScopeSettings& s) {
  return json{{"running", s.running}, {"span", s.span}, {"step", s.step}, {"byMode", s.byMode}, {"raster", s.raster}};
}

json Levels(const std::vector<int16_t>& levels) {
  json out = json::array();
  for (int16_t level : levels) {
    if (level < 0) {
      out.push_back(nullptr);
    } else {
      out.push_back(level);
    }
  }
  return out;
}

std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

const char* OpName(Op op) {
  for (const OpNameEntry& entry : kOps) {
    if (entry.op == op) return entry.name;
  }
  return "?";
}

bool ParseRequest(std::string_view text, Request* out, std::string* error) {
  *out = Request{};
  json message = json::parse(text.begin(), text.end(), nullptr, false);
  if (message.is_discarded()) {
    *error = "not JSON";
    return false;
  }
  if (!message.is_object()) {
    *error = "not a JSON object";
    return false;
  }
  if (auto id = message.find("id"); id != message.end()) {
    if (!id->is_number_integer()) {
      *error = "\"id\" must be an integer";
      return false;
    }
    if (id->is_number_unsigned() && id->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      *error = "\"id\" out of bounds";
      return false;
    }
    out->hasId = true;
    out->id = id->get<int64_t>();
  }
  auto opField = message.find("op");
  if (opField == message.end() || !opField->is_string()) {
    *error = "missing \"op\"";
    return false;
  }
  const std::string& opName = opField->get_ref<const std::string&>();
  bool known = false;
  for (const OpNameEntry& entry : kOps) {
    if (opName == entry.name) {
      out->op = entry.op;
      known = true;
    }
  }
  if (!known) {
    *error = "unknown op";
    return false;
  }
  int64_t v = 0;
  switch (out->op) {
    case Op::kTune:
      if (!IntegerField(message, "hz", 0, kMaxHzField, &v, error)) return false;
      out->hz = static_cast<uint64_t>(v);
      return true;
    case Op::kMode: {
      auto mode = message.find("mode");
      if (mode == message.end() || !mode->is_string()) {
        *error = "\"mode\" must be a mode name";
        return false;
      }
      const std::string& name = mode->get_ref<const std::string&>();
      for (int16_t m = 0; m < facts::kModeCount; ++m) {
        if (name == facts::ModeName(m)) {
          out->mode = m;
          return true;
        }
      }
      *error = "no such mode";
      return false;
    }
    case Op::kVolume:
      if (!IntegerField(message, "value", -kInt16Bound, kInt16Bound, &out->value, error)) return false;
      return true;
    case Op::kBfo:
    case Op::kIfShift:
      if (!IntegerField(message, "hz", -kInt16Bound, kInt16Bound, &out->value, error)) return false;
      return true;
    case Op::kMute:
    case Op::kAtten:
    case Op::kPower:
      return BoolField(message, "on", &out->on, error);
    case Op::kScope:
      if (!BoolField(message, "on", &out->on, error)) return false;
      if (message.contains("span") || message.contains("step")) {
        if (!IntegerField(message, "span", 0, kMaxHzField, &v, error)) return false;
        out->span = static_cast<uint64_t>(v);
        if (!IntegerField(message, "step", 0, kMaxHzField, &v, error)) return false;
        out->step = static_cast<uint64_t>(v);
      }
      if (message.contains("raster")) {
        if (!IntegerField(message, "raster", 0, kMaxRasterHz, &v, error)) return false;
        out->hasRaster = true;
        out->raster = static_cast<uint64_t>(v);
      }
      return true;
    case Op::kPing:
      return true;
  }
  return true;
}

std::string HelloMessage(const ReceiverFacts& f, const ReceiverState& state, const ScopeSettings& scope,
                         bool answering) {
  // Each mode the model has: the name requests use and the button's label.
  json modes = json::array();
  for (int16_t m : f.modes) {
    if (const facts::ModeFacts* mode = facts::Mode(m)) modes.push_back(json{{"name", mode->name}, {"label", mode->label}});
  }
  // The bands a US version may not tune inside (none on any other).
  json lockout = json::array();
  if (f.us) {
    for (const facts::Band& band : facts::Current().usLockout) lockout.push_back(json::array({band.lowHz, band.highHz}));
  }
  json receiver = nullptr;
  if (state.open) {
    receiver = json{{"model", f.model},
                    {"port", f.port},
                    {"driverVersion", f.driverVersion},
                    {"serial", f.serial},
                    {"us", f.us},
                    {"minHz", f.minHz},
                    {"maxHz", f.maxHz},
                    {"modes", modes},
                    {"lockout", lockout},
                    {"maxVolume", f.maxVolume},
                    {"hasBfo", f.hasBfo},
                    {"bfoRange", f.bfoRange},
                    {"hasIfShift", f.hasIfShift},
                    {"ifShiftRange", f.ifShiftRange}};
  }
  return Dump(json{{"type", "hello"},
                   {"server", f.server},
                   {"receiver", receiver},
                   {"state", StateJson(state)},
                   {"scope", ScopeJson(scope)},
                   {"answering", answering}});
}

std::string StateMessage(const ReceiverState& state) {
  return Dump(json{{"type", "state"}, {"state", StateJson(state)}});
}

std::string ReplyMessage(const Request& request, bool ok, std::string_view error, const ReceiverState& state) {
  json reply{{"type", "reply"}, {"op", OpName(request.op)}, {"ok", ok}, {"state", StateJson(state)}};
  if (request.hasId) reply["id"] = request.id;
  if (!ok) reply["error"] = std::string(error);
  switch (request.op) {
    case Op::kTune:
      reply["hz"] = request.hz;
      break;
    case Op::kMode:
      reply["mode"] = facts::ModeName(request.mode);
      break;
    case Op::kVolume:
    case Op::kBfo:
    case Op::kIfShift:
      reply["value"] = request.value;
      break;
    case Op::kMute:
    case Op::kAtten:
    case Op::kPower:
    case Op::kScope:
    case Op::kPing:
      break;
  }
  return Dump(reply);
}

std::string ErrorMessage(const Request* request, std::string_view error) {
  json message{{"type", "error"}, {"error", std::string(error)}};
  if (request != nullptr && request->hasId) message["id"] = request->id;
  return Dump(message);
}

std::string MeterMessage(int level) { return Dump(json{{"type", "meter"}, {"level", level}}); }

std::string StatusMessage(bool answering, std::string_view text) {
  return Dump(json{{"type", "status"}, {"answering", answering}, {"text", std::string(text)}});
}

std::string ScopeSettingsMessage(const ScopeSettings& scope) {
  return Dump(json{{"type", "scopeSettings"}, {"scope", ScopeJson(scope)}});
}

std::string ScopeStepsMessage(uint64_t sweep, uint64_t startHz, uint64_t stepHz, uint64_t count, uint64_t from,
                              const std::vector<int16_t>& levels) {
  return Dump(json{{"type", "scope"},
                   {"sweep", sweep},
                   {"start", startHz},
                   {"step", stepHz},
                   {"count", count},
                   {"from", from},
                   {"levels", Levels(levels)}});
}

std::string SweepMessage(uint64_t sweep, uint64_t startHz, uint64_t stepHz, const std::vector<int16_t>& levels,
                         const std::vector<FoundStation>& stations, int noiseFloor, double wallMs) {
  json found = json::array();
  for (const FoundStation& s : stations) {
    json station{{"hz", s.hz}, {"level", s.level}, {"width", s.widthHz}};
    if (!s.name.empty()) station["name"] = s.name;
    found.push_back(station);
  }
  return Dump(json{{"type", "sweep"},
                   {"sweep", sweep},
                   {"start", startHz},
                   {"step", stepHz},
                   {"levels", Levels(levels)},
                   {"stations", found},
                   {"noise", noiseFloor},
                   {"ms", wallMs}});
}

}  // namespace tess::web
