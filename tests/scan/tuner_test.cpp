// How the session's and the rig-control server's answers read to a scan: a
// refusal marks the step, a silent meter marks it too, and only a receiver
// or connection that is gone ends the scan.
#include <gtest/gtest.h>

#include "rigctl/protocol.h"
#include "scan/rigctl_tuner.h"
#include "scan/session_tuner.h"

namespace tess::scan {
namespace {

TEST(TunerResults, SessionAnswers) {
  using S = session::Status;
  const std::pair<S, Status> cases[] = {
      {S::kOk, Status::kOk},
      {S::kOutOfRange, Status::kRefused},
      {S::kNotOnThisModel, Status::kRefused},
      {S::kBadArgument, Status::kRefused},
      {S::kNoReply, Status::kNoReply},
      {S::kNotOpen, Status::kLost},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(FromSession(in), out) << session::StatusText(in);
}

TEST(TunerResults, ServerAnswersGoThroughTheSameMeaning) {
  // The server turns each session answer into its RPRT code; the scan reads
  // the code back to what the session said.
  using S = session::Status;
  for (S s : {S::kOk, S::kOutOfRange, S::kNotOnThisModel, S::kBadArgument, S::kNoReply, S::kNotOpen}) {
    EXPECT_EQ(FromRigctl(-rigctl::ErrorCodeOf(s)), FromSession(s)) << session::StatusText(s);
  }
  // Codes only the protocol has.
  EXPECT_EQ(FromRigctl(-rigctl::kNotImplemented), Status::kRefused);
  EXPECT_EQ(FromRigctl(-rigctl::kProtocolError), Status::kLost);
}

}  // namespace
}  // namespace tess::scan
