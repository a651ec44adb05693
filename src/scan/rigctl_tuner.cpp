// The rig-control client as a tuner.
#include "scan/rigctl_tuner.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "rigctl/protocol.h"

namespace tess::scan {

Status FromRigctl(int code) {
  switch (-code) {
    case rigctl::kOk:
      return Status::kOk;
    case rigctl::kInvalidArgument:
    case rigctl::kRejected:
    case rigctl::kNotAvailable:
    case rigctl::kNotImplemented:
      return Status::kRefused;
    case rigctl::kTimeout:
      return Status::kNoReply;
    default:
      return Status::kLost;
  }
}

bool RigctlTuner::Start(std::string* error) {
  rigctl::Reply reply;
  if (!client_.Ask("\\dump_state", &reply) || reply.code != 0) {
    *error = "the server did not answer \\dump_state";
    return false;
  }
  // After the protocol version, the model and the region come the receive
  // ranges, "start end modes low high vfo antenna", up to a line of zeros.
  uint64_t lo = 0, hi = 0;
  for (const std::string& line : reply.records) {
    std::istringstream in(line);
    std::vector<std::string> f;
    std::string word;
    while (in >> word) f.push_back(word);
    if (f.size() != 7) continue;
    const double a = std::strtod(f[0].c_str(), nullptr), b = std::strtod(f[1].c_str(), nullptr);
    if (a == 0 && b == 0) break;
    if (!(a >= 0 && b >= a && b < 1e12)) continue;
    const uint64_t start = static_cast<uint64_t>(std::llround(a)), end = static_cast<uint64_t>(std::llround(b));
    if (hi == 0 || start < lo) lo = start;
    if (end > hi) hi = end;
  }
  coverage_ = {lo, hi};
  if (client_.Ask("\\get_info", &reply) && reply.code == 0) {
    info_ = reply.Value("Info");
    if (info_.empty() && !reply.records.empty()) info_ = reply.records.front();
  }
  return true;
}

Status RigctlTuner::Tune(uint64_t hz) {
  rigctl::Reply reply;
  if (!client_.Ask("F " + std::to_string(hz), &reply)) return Status::kLost;
  return FromRigctl(reply.code);
}

Status RigctlTuner::SetMode(int16_t mode) {
  const char* name = rigctl::ProtocolModeName(mode);
  if (name[0] == '\0') return Status::kRefused;
  rigctl::Reply reply;
  if (!client_.Ask(std::string("M ") + name + " " + std::to_string(rigctl::PassbandOf(mode)), &reply)) {
    return Status::kLost;
  }
  return FromRigctl(reply.code);
}

Status RigctlTuner::Read(int16_t* level) {
  rigctl::Reply reply;
  if (!client_.Ask("l RAWSTR", &reply)) return Status::kLost;
  const Status status = FromRigctl(reply.code);
  if (status != Status::kOk) return status;
  const std::string text = reply.Value("Level Value");
  int value = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return Status::kNoReply;
  *level = static_cast<int16_t>(value);
  return Status::kOk;
}

}  // namespace tess::scan
