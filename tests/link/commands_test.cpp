// The driver's command table held against the receiver's controller: for
// every byte, the virtual receiver on its card must take the argument bytes
// the table gives and send back the replies it gives (a wrong row would make
// the driver wait for a reply that never comes or feed a command's argument
// to the controller as the next command).
#include <gtest/gtest.h>

#include "link/commands.h"
#include "support/command_probe.h"
#include "support/scripted_card.h"

namespace tess::test {
namespace {

TEST(CommandTable, EveryByteIsFramedAsTheControllerTakesAndAnswersIt) {
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    const cmd::Framing f = cmd::FramingOf(static_cast<uint8_t>(c));
    EXPECT_EQ(f.command, c);
    const ObservedCommand seen = ObserveCommand(static_cast<uint8_t>(c));
    EXPECT_EQ(seen.takes, f.argumentBytes);
    if (f.replyBytes < 0) {
      EXPECT_TRUE(IsText(seen.answer)) << Hex(seen.answer);
    } else {
      EXPECT_EQ(seen.answer.size(), static_cast<size_t>(f.replyBytes)) << Hex(seen.answer);
    }
  }
}

}  // namespace
}  // namespace tess::test
