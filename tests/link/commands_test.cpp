// The command table is shared by the driver's test doubles and the virtual
// receiver, so a wrong row would pass every exchange test on both sides at
// once. Here it is held against the controller's command index as the
// receiver documents it: argument bytes after each command and reply bytes
// it sends back (-1: a 0-terminated text).
#include <gtest/gtest.h>

#include <set>

#include "link/commands.h"

namespace tess::cmd {
namespace {

struct Documented {
  uint8_t command;
  uint8_t argumentBytes;
  int8_t replyBytes;
};

constexpr Documented kIndex[] = {
    {0x00, 0, 0}, {0x03, 0, 0}, {0x06, 0, 0}, {0x07, 0, 1},  {0x08, 0, 0}, {0x09, 0, 0},
    {0x0A, 0, 1}, {0x0B, 2, 0}, {0x0D, 0, 2}, {0x0E, 0, -1}, {0x10, 0, 1}, {0x11, 0, 1},
    {0x12, 1, 1}, {0x13, 2, 0}, {0x41, 0, 1}, {0x42, 0, 1},  {0x43, 0, 1}, {0x47, 0, 1},
    {0x50, 0, 0}, {0x51, 0, 0}, {0x52, 0, 0}, {0x53, 0, 0},  {0x54, 0, 0}, {0x55, 0, 0},
    {0x56, 0, 0}, {0x57, 0, 0}, {0x58, 0, 0}, {0x59, 0, 0},  {0x5E, 0, 0}, {0x5F, 0, 0},
    {0x60, 0, 0}, {0x61, 0, 0}, {0x68, 0, 0}, {0x69, 1, 0},  {0x6A, 3, 0}, {0x6B, 0, 0},
    {0x6C, 0, 0}, {0x6D, 1, 0}, {0x6E, 2, 0}, {0x6F, 3, 0},  {0x70, 0, 0}, {0x71, 0, 0},
    {0x76, 0, 0}, {0x77, 0, 0}, {0x78, 1, 0}, {0x79, 2, 0},  {0x7A, 3, 0}, {0x7B, 1, 0},
    {0x7C, 1, 0}, {0x89, 0, 1}, {0x93, 0, 1}, {0xAE, 1, 0},  {0xF0, 1, 0}, {0xF1, 1, 0},
    {0xF2, 1, 0}, {0xF3, 0, 1}, {0xF4, 0, 1}, {0xF5, 0, 1},
};

TEST(CommandTable, EveryCommandIsFramedAsDocumentedAndNothingElseIsKnown) {
  std::set<int> documented;
  for (const Documented& d : kIndex) {
    documented.insert(d.command);
    Framing f = FramingOf(d.command);
    SCOPED_TRACE(static_cast<int>(d.command));
    EXPECT_TRUE(f.known);
    EXPECT_EQ(f.command, d.command);
    EXPECT_EQ(f.argumentBytes, d.argumentBytes);
    EXPECT_EQ(f.replyBytes, d.replyBytes);
  }
  // Every other byte is a bare byte to the framing: no arguments, no reply.
  for (int c = 0; c < 256; ++c) {
    if (documented.count(c) != 0) continue;
    Framing f = FramingOf(static_cast<uint8_t>(c));
    SCOPED_TRACE(c);
    EXPECT_FALSE(f.known);
    EXPECT_EQ(f.command, c);
    EXPECT_EQ(f.argumentBytes, 0);
    EXPECT_EQ(f.replyBytes, 0);
  }
}

}  // namespace
}  // namespace tess::cmd
