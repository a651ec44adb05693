// tessctld on the virtual receiver keeps the scene's clock in step with the
// wall clock: a station that is on air 1 s of every 2 comes and goes in real
// seconds while a client watches the meter, however few operations it asks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "rigctl/client.h"
#include "support/daemon.h"
#include "support/sim_run.h"

namespace tess::test {
namespace {

TEST(DaemonScene, StationKeysUpOnTheWallClock) {
  TempDir dir;
  const std::string scene = dir.File("live.scene");
  std::ofstream(scene) << "noise 5\n121800000 8000 80 am on=1/2\n";
  Daemon d({"--sim", "--model", "266", "--scene", scene, "--program", dir.File("TESSCTL.EXE")}, dir.File("err"));
  ASSERT_TRUE(d.ready) << d.Stderr();
  rigctl::Client c;
  ASSERT_TRUE(d.Connect(&c));
  rigctl::Reply r;
  ASSERT_TRUE(c.Ask("F 121800000", &r));
  ASSERT_EQ(r.code, 0);
  ASSERT_TRUE(c.Ask("M AM 0", &r));
  ASSERT_EQ(r.code, 0);
  // Read the meter every 100 ms of wall time for up to 20 s, until the
  // station has come and gone three times. On the virtual clock alone (a
  // few milliseconds a reading) the 2 s cycle would hardly turn once.
  int changes = 0;
  int last = -1;
  int readings = 0;
  const auto start = std::chrono::steady_clock::now();
  while (changes < 6 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    ASSERT_TRUE(c.Ask("l RAWSTR", &r));
    ASSERT_EQ(r.code, 0);
    const int level = std::stoi(r.Value("Level Value"));
    ++readings;
    const int heard = level > 40 ? 1 : 0;
    if (last >= 0 && heard != last) ++changes;
    last = heard;
    usleep(100000);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(changes, 6) << readings << " readings in " << seconds << " s";
  // Six edges 1 s apart take 5 s of scene time, and the scene's clock never
  // runs much ahead of the wall clock (only by what the operations skip).
  EXPECT_GE(seconds, 4.0);
  EXPECT_EQ(d.Stop(), 0);
}

// With a scene that names its stations, the server opens on the first named
// one (where the panel then shows it); with --state the receiver stays where
// it was left.
TEST(DaemonScene, OpensOnTheFirstNamedStation) {
  TempDir dir;
  const std::string scene = dir.File("live.scene");
  std::ofstream(scene) << "noise 5\n909000 9000 70 am\n7038500 500 60 cw name=\"Beacon\"\n"
                          "684000 9000 74 am name=\"Second\"\n";
  {
    Daemon d({"--sim", "--model", "266", "--scene", scene, "--program", dir.File("TESSCTL.EXE")}, dir.File("err"));
    ASSERT_TRUE(d.ready) << d.Stderr();
    rigctl::Client c;
    ASSERT_TRUE(d.Connect(&c));
    rigctl::Reply r;
    ASSERT_TRUE(c.Ask("f", &r));
    EXPECT_EQ(r.Value("Frequency"), "7038500");
    ASSERT_TRUE(c.Ask("m", &r));
    EXPECT_EQ(r.Value("Mode"), "CW");
    EXPECT_EQ(d.Stop(), 0);
  }
  {
    Daemon d({"--sim", "--model", "266", "--scene", scene, "--state", dir.File("rx.state"), "--program",
              dir.File("TESSCTL.EXE")},
             dir.File("err"));
    ASSERT_TRUE(d.ready) << d.Stderr();
    rigctl::Client c;
    ASSERT_TRUE(d.Connect(&c));
    rigctl::Reply r;
    ASSERT_TRUE(c.Ask("f", &r));
    EXPECT_NE(r.Value("Frequency"), "7038500");
    EXPECT_EQ(d.Stop(), 0);
  }
}

}  // namespace
}  // namespace tess::test
