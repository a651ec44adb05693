// What a page may send: every request kind read into its fields, and the
// malformed ones refused with a reason before anything reaches the receiver.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "web/messages.h"

namespace tess::web {
namespace {

TEST(PanelMessages, ReadsEveryRequest) {
  struct Case {
    const char* text;
    Op op;
    uint64_t hz;
    int64_t value;
    int16_t mode;
    bool on;
  };
  const Case cases[] = {
      {R"({"op":"tune","hz":7030000})", Op::kTune, 7030000, 0, 0, false},
      {R"({"op":"tune","hz":4300000000})", Op::kTune, 4300000000u, 0, 0, false},  // above 2^32
      {R"({"op":"tune","hz":7030000.0})", Op::kTune, 7030000, 0, 0, false},
      {R"({"op":"mode","mode":"FM6"})", Op::kMode, 0, 0, 7, false},
      {R"({"op":"mode","mode":"CW"})", Op::kMode, 0, 0, 0, false},
      {R"({"op":"volume","value":31})", Op::kVolume, 0, 31, 0, false},
      {R"({"op":"bfo","hz":-2500})", Op::kBfo, 0, -2500, 0, false},
      {R"({"op":"ifshift","hz":300})", Op::kIfShift, 0, 300, 0, false},
      {R"({"op":"mute","on":true})", Op::kMute, 0, 0, 0, true},
      {R"({"op":"atten","on":false})", Op::kAtten, 0, 0, 0, false},
      {R"({"op":"power","on":true})", Op::kPower, 0, 0, 0, true},
      {R"({"op":"scope","on":true})", Op::kScope, 0, 0, 0, true},
      {R"({"op":"ping","extra":[1,2,3]})", Op::kPing, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    Request r;
    std::string error;
    ASSERT_TRUE(ParseRequest(c.text, &r, &error)) << c.text << ": " << error;
    EXPECT_EQ(r.op, c.op) << c.text;
    EXPECT_EQ(r.hz, c.hz) << c.text;
    EXPECT_EQ(r.value, c.value) << c.text;
    EXPECT_EQ(r.mode, c.mode) << c.text;
    EXPECT_EQ(r.on, c.on) << c.text;
    EXPECT_FALSE(r.hasId) << c.text;
  }
  Request r;
  std::string error;
  ASSERT_TRUE(ParseRequest(R"({"op":"scope","on":false,"span":200000,"step":1000,"id":42})", &r, &error));
  EXPECT_EQ(r.span, 200000u);
  EXPECT_EQ(r.step, 1000u);
  EXPECT_TRUE(r.hasId);
  EXPECT_EQ(r.id, 42);
  EXPECT_FALSE(r.hasRaster);
  // The stations' raster goes alone; 0 gives it back to the band.
  ASSERT_TRUE(ParseRequest(R"({"op":"scope","on":true,"raster":8333})", &r, &error));
  EXPECT_TRUE(r.hasRaster);
  EXPECT_EQ(r.raster, 8333u);
  EXPECT_EQ(r.span, 0u);
  ASSERT_TRUE(ParseRequest(R"({"op":"scope","on":true,"raster":0})", &r, &error));
  EXPECT_TRUE(r.hasRaster);
  EXPECT_EQ(r.raster, 0u);
}

// The state names the channels the tuning controls step by where the
// receiver is: the band's, else the mode's, none for sideband.
TEST(PanelMessages, TheStateCarriesTheTuningRaster) {
  struct Case {
    uint64_t hz;
    int16_t mode;
    uint64_t raster;
  } cases[] = {{101'500'000, 3, 100'000}, {909'000, 1, 9'000}, {124'350'000, 1, 25'000},
               {145'500'000, 2, 12'500},  {50'000'000, 1, 5'000}, {14'230'000, 5, 0}};
  for (const Case& c : cases) {
    ReceiverState state;
    state.open = true;
    state.hz = c.hz;
    state.mode = c.mode;
    auto message = nlohmann::json::parse(StateMessage(state));
    EXPECT_EQ(message["state"]["raster"], c.raster) << c.hz;
  }
}

TEST(PanelMessages, RefusesMalformedRequests) {
  const char* cases[] = {
      "",
      "not json",
      "[]",
      "42",
      R"({"op":"tune","hz":7030000)",  // cut short
      R"({})",
      R"({"op":7})",
      R"({"op":"warp"})",
      R"({"op":"tune"})",
      R"({"op":"tune","hz":"7030000"})",
      R"({"op":"tune","hz":-1})",
      R"({"op":"tune","hz":7030000.5})",
      R"({"op":"tune","hz":1e300})",
      R"({"op":"tune","hz":18446744073709551615})",
      R"({"op":"mode","mode":"fmw"})",  // names as the receiver has them
      R"({"op":"mode","mode":3})",
      R"({"op":"volume","value":40000})",
      R"({"op":"volume"})",
      R"({"op":"bfo","hz":true})",
      R"({"op":"mute","on":1})",
      R"({"op":"scope","on":true,"span":1000})",  // a span needs its step
      R"({"op":"scope","on":true,"raster":-1})",
      R"({"op":"scope","on":true,"raster":"9k"})",
      R"({"op":"ping","id":"seven"})",
      R"({"op":"ping","id":1.5})",
      "{\"op\":\"ping\",\"x\":\"\xff\xfe\"}",  // not UTF-8
  };
  for (const char* text : cases) {
    Request r;
    std::string error;
    EXPECT_FALSE(ParseRequest(text, &r, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  // The id survives a bad request, so the page can match the error to it.
  Request r;
  std::string error;
  EXPECT_FALSE(ParseRequest(R"({"id":9,"op":"mode","mode":"XYZ"})", &r, &error));
  EXPECT_TRUE(r.hasId);
  EXPECT_EQ(r.id, 9);
}

TEST(PanelMessages, ReplyCarriesTheReceiversState) {
  Request r;
  std::string error;
  ASSERT_TRUE(ParseRequest(R"({"op":"tune","hz":2000000000,"id":3})", &r, &error));
  ReceiverState state;
  state.open = true;
  state.hz = 7030000;
  state.mode = 0;
  auto reply = nlohmann::json::parse(ReplyMessage(r, false, "out of range", state));
  EXPECT_EQ(reply["type"], "reply");
  EXPECT_EQ(reply["id"], 3);
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"], "out of range");
  EXPECT_EQ(reply["hz"], 2000000000u);           // what was asked
  EXPECT_EQ(reply["state"]["hz"], 7030000u);     // what the receiver is on
  EXPECT_EQ(reply["state"]["mode"], "CW");
  // A refused step shows as a gap, never as a level.
  auto steps = nlohmann::json::parse(ScopeStepsMessage(1, 100, 10, 3, 0, {5, -1, 7}));
  EXPECT_EQ(steps["levels"], nlohmann::json::parse("[5,null,7]"));
}

}  // namespace
}  // namespace tess::web
