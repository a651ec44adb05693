// The scanner service on the receiver's worker, in virtual time (no
// scheduler: each step is queued at once and lets the virtual clock run
// for its wait): the steps are worker jobs, so another client's job gets
// its turn while a scan holds a channel; the view tells observers what the
// scan does (scanning, the channel, the squelch) and the hits go to their
// observers; selecting a channel stops the scan and tunes to it; the
// squelch follows a reading that somebody else made.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "scan/session_tuner.h"
#include "scanner/service.h"
#include "support/sim_run.h"
#include "worker/worker.h"

namespace tess::test {
namespace {

using Clock = std::chrono::steady_clock;

template <typename Condition>
bool Eventually(Condition condition) {
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

memories::Channel Mem(uint32_t number, const char* name, uint64_t hz) {
  memories::Channel c;
  c.number = number;
  c.name = name;
  c.hz = hz;
  c.mode = 2;
  return c;
}

struct Served {
  explicit Served(std::function<std::string()> recording = nullptr) : rig(Options()) {
    platform::SetCurrent(&rig.machine());
    EXPECT_EQ(session.Open(0x180), session::Status::kOk);
    scanner::ServiceOptions o;
    o.memories = {Mem(1, "Quiet", 145000000), Mem(2, "Busy", 146000000), Mem(3, "Far", 147000000)};
    pc::Machine* machine = &rig.machine();
    o.makeTuner = [machine](session::Session& s) {
      scan::SessionTuner::Clock c;
      c.settle = [machine](uint32_t ms) { machine->Step(uint64_t{ms} * 1000000); };
      c.nowUs = [machine] { return static_cast<int64_t>(machine->NowNs() / 1000); };
      return std::make_unique<scan::SessionTuner>(s, std::move(c));
    };
    o.recording = std::move(recording);
    service = std::make_unique<scanner::Service>(worker, std::move(o));
    service->Start();
    service->Observe([](std::function<void()> f) { f(); }, [this](const scanner::View& v) {
      std::lock_guard<std::mutex> lock(mutex);
      views.push_back(v);
    });
    service->ObserveHits([](std::function<void()> f) { f(); }, [this](const scanner::Hit& h, bool end) {
      std::lock_guard<std::mutex> lock(mutex);
      (end ? ends : starts).push_back(h);
    });
    worker.Start();
  }
  ~Served() {
    service->Shutdown();
    worker.Stop([](session::Session& s) { s.Close(); });
    service.reset();
    platform::SetCurrent(nullptr);
  }
  SimOptions Options() {
    std::ofstream(dir.File("band.scene")) << "noise 5\n146000000 12500 80 fmn\n";
    return SimOptionsOf({"--model", "266", "--scene", dir.File("band.scene"), "--program", dir.File("T.EXE")});
  }
  scanner::View Last() {
    std::lock_guard<std::mutex> lock(mutex);
    return views.empty() ? scanner::View{} : views.back();
  }
  size_t Ends() {
    std::lock_guard<std::mutex> lock(mutex);
    return ends.size();
  }

  TempDir dir;
  Rig rig;
  session::Session session;
  worker::ReceiverWorker worker{session};
  std::unique_ptr<scanner::Service> service;
  std::mutex mutex;
  std::vector<scanner::View> views;
  std::vector<scanner::Hit> starts, ends;
};

TEST(ScannerService, StepsAreWorkerJobsAndTheViewFollowsTheScan) {
  Served s;
  std::promise<std::string> refused;
  s.service->ScanMemories([&](const std::string& why) { refused.set_value(why); });
  EXPECT_EQ(refused.get_future().get(), "");
  ASSERT_TRUE(Eventually([&] { return s.Last().scan.holding; }));
  scanner::View v = s.Last();
  EXPECT_TRUE(v.scan.scanning());
  EXPECT_EQ(v.channel, "Busy");
  EXPECT_EQ(v.selected, 2u);
  EXPECT_TRUE(v.squelchOpen);

  // Another client's job has its turn between two steps of the hold.
  std::promise<uint64_t> tuned;
  s.worker.Submit([&](session::Session& session) { tuned.set_value(session.Frequency()); });
  auto f = tuned.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(f.get(), 146000000u);

  // Skip: the hit ends and the scan goes on.
  s.service->Skip();
  ASSERT_TRUE(Eventually([&] { return s.Ends() == 1; }));
  // Selecting a channel stops the scan there.
  std::promise<std::string> selected;
  s.service->Select(3, [&](const std::string& why) { selected.set_value(why); });
  EXPECT_EQ(selected.get_future().get(), "");
  ASSERT_TRUE(Eventually([&] { return !s.Last().scan.scanning() && s.Last().selected == 3; }));
  EXPECT_EQ(s.Last().channel, "Far");
  EXPECT_FALSE(s.Last().squelchOpen);
  EXPECT_EQ(s.starts.size(), s.ends.size()) << "every hit that started ended";

  // Not scanning: a reading made by another client moves the squelch.
  for (const uint64_t hz : {145000000u, 146000000u}) {
    std::promise<void> read;
    s.worker.Submit([&](session::Session& session) {
      session.SetFrequency(hz);
      int16_t level = 0;
      session.ReadSignal(&level);
      read.set_value();
    });
    read.get_future().wait();
    if (hz == 145000000u) {
      EXPECT_TRUE(Eventually([&] { return !s.Last().squelchOpen && s.Last().selected == 0; }));
    }
  }
  ASSERT_TRUE(Eventually([&] { return s.Last().squelchOpen; }));
  EXPECT_EQ(s.Last().selected, 0u) << "tuned away from the channel";
  // Never open on the selected channel: the level read before tuning to it
  // was another frequency's.
  for (const scanner::View& v : s.views) EXPECT_FALSE(v.selected == 3 && v.squelchOpen);
  // A refused control says why.
  std::promise<std::string> skip;
  s.service->Skip([&](const std::string& why) { skip.set_value(why); });
  EXPECT_EQ(skip.get_future().get(), "not scanning");
}

// A hit names the file its sound went to: the recording in progress when
// it ended, else the one that was in progress when it began (stopped
// during the hit, the file still holds its start), else none.
TEST(ScannerService, AHitNamesTheRecordingThatHoldsItsSound) {
  struct Case {
    const char* what;
    std::string atStart, atEnd;
    std::string named;
  };
  const Case cases[] = {
      {"recorded throughout", "/rec/a.opus", "/rec/a.opus", "/rec/a.opus"},
      {"stopped during the hit", "/rec/a.opus", "", "/rec/a.opus"},
      {"started during the hit", "", "/rec/b.opus", "/rec/b.opus"},
      {"a new file during the hit", "/rec/a.opus", "/rec/b.opus", "/rec/b.opus"},
      {"never recorded", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::mutex m;
    std::string now = c.atStart;
    Served s([&] {
      std::lock_guard<std::mutex> lock(m);
      return now;
    });
    s.service->ScanMemories();
    ASSERT_TRUE(Eventually([&] { return s.Last().scan.holding; }));
    {
      std::lock_guard<std::mutex> lock(m);
      now = c.atEnd;
    }
    s.service->Skip();
    ASSERT_TRUE(Eventually([&] { return s.Ends() == 1; }));
    std::lock_guard<std::mutex> lock(s.mutex);
    EXPECT_EQ(s.starts.front().recording, c.atStart);
    EXPECT_EQ(s.ends.front().recording, c.named);
  }
}

}  // namespace
}  // namespace tess::test
