// A receiver that a running control server holds, as a scan's tuner: each
// step is a set-frequency and a RAWSTR level read over the rig-control
// protocol, in its extended response style so that every reply's end and
// result code are known.
#pragma once

#include <string>

#include "rigctl/client.h"
#include "scan/tuner.h"

namespace tess::scan {

// How an "RPRT n" result reads to a scan: a refused value, a bad argument or
// a command not available on this receiver is a refusal; a time-out is a
// meter that did not answer; no receiver open, or any other failure of the
// connection, is a receiver gone.
Status FromRigctl(int code);

class RigctlTuner : public Tuner {
 public:
  // `client` is connected; the tuner does not own it.
  explicit RigctlTuner(rigctl::Client& client) : client_(client) {}

  // Reads the receiver's ranges (\dump_state) and its model name (\get_info
  // when it answers one). False with *error when the server does not answer.
  bool Start(std::string* error);
  const std::string& Info() const { return info_; }

  Status Tune(uint64_t hz) override;
  Status SetMode(int16_t mode) override;
  Status Read(int16_t* level) override;
  Coverage Range() override { return coverage_; }

 private:
  rigctl::Client& client_;
  Coverage coverage_;
  std::string info_;
};

}  // namespace tess::scan
