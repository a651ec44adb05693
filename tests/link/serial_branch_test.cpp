// The serial branches of the link-level operations this area owns, on the
// emulated PC with the virtual external unit on COM1: the data-line sense by
// command, its short-cut for models that cannot sense, and the line-speed
// bytes of closing. On a serial link every byte sent shows in the trace.
#include <gtest/gtest.h>

#include <string>

#include "driver/driver.h"
#include "driver/internal.h"
#include "front/front.h"
#include "link/link.h"
#include "platform/console.h"
#include "sim/rig.h"

namespace tess {
namespace {

class SerialUnitOnCom1 : public ::testing::Test {
 protected:
  SerialUnitOnCom1() : rig_(Options()), current_(rig_.machine()) {
    console::SetSink(&out_);
    ResetReceiverTable();
    ResetSerialState();
    ResetCommandSettings();
  }
  ~SerialUnitOnCom1() override {
    ResetReceiverTable();
    ResetSerialState();
    console::SetSink(nullptr);
  }
  static sim::SimOptions Options() {
    sim::SimOptions o;
    o.model = 311;
    o.modelGiven = true;
    o.comPort = 1;
    return o;
  }

  sim::Rig rig_;
  platform::ScopedCurrent current_;
  console::StringSink out_;
};

TEST_F(SerialUnitOnCom1, DataLineSenseUsesTheCommandExceptOnModelsThatCannotSense) {
  int16_t h = OpenReceiver(1);
  ASSERT_NE(h, 0) << out_.text;
  Receiver* r = RecordOf(h);
  ASSERT_EQ(r->info.linkKind, 1);
  EXPECT_EQ(r->info.model, 311);

  for (uint16_t model : {uint16_t{307}, uint16_t{511}, uint16_t{523}, uint16_t{768}}) {
    SetModelCode(*r, model);
    out_.text.clear();
    ReadDataLine(h);
    EXPECT_EQ(out_.text, "43, ") << model;
  }
  for (uint16_t model : {uint16_t{266}, uint16_t{306}, uint16_t{512}, uint16_t{522}}) {
    SetModelCode(*r, model);
    out_.text.clear();
    EXPECT_EQ(ReadDataLine(h), 1) << model;
    EXPECT_EQ(out_.text, "") << model;
  }
}

TEST_F(SerialUnitOnCom1, CloseWritesTheBlockThenSetsTheUnitBackTo9600) {
  int16_t h = OpenReceiver(1);
  ASSERT_NE(h, 0) << out_.text;
  out_.text.clear();
  EXPECT_EQ(CloseReceiver(h), 1);
  const std::string& t = out_.text;
  ASSERT_EQ(t.rfind("DumpSettings: 13, b0, ", 0), 0u) << t;
  EXPECT_NE(t.find("13, bf, "), std::string::npos) << t;
  EXPECT_TRUE(t.ends_with("ae, 0c, ")) << t;
  EXPECT_EQ(LookupHandle(h, nullptr), 0);
  // The serial link is free again for the next open.
  EXPECT_NE(OpenReceiver(1), 0);
}

}  // namespace
}  // namespace tess
