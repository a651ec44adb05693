#include "pc/machine.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace tess::pc {

namespace {
// Consecutive polls without any visible change after which the machine
// stops crawling and moves the clock to the next thing that can happen.
constexpr int kIdleThreshold = 12;
// Sleeps of an idle poll in real-time mode: the first is short, because a
// real card's busy bit clears some tens of microseconds after a write without
// any event the machine could see; each further sleep of the same idle streak
// doubles, up to the longest, so a long wait costs almost no CPU.
constexpr uint64_t kMinIdleSleepNs = 100000;
constexpr uint64_t kMaxIdleSleepNs = 1000000;

// Sleeps, or waits on the host descriptors that want to wake the machine.
void Nap(const std::vector<std::function<int()>>& wakeSources, const timespec& ts) {
  pollfd fds[8];
  nfds_t n = 0;
  for (auto& source : wakeSources) {
    int fd = source();
    if (fd >= 0 && n < 8) fds[n++] = pollfd{fd, POLLIN, 0};
  }
  if (n == 0) {
    nanosleep(&ts, nullptr);
  } else {
    ppoll(fds, n, &ts, nullptr);
  }
}

// The vector table entries of the BIOS's handlers for the hardware
// interrupts nobody hooked. A program may read one and set it back, so each
// is a function of its own; the machine runs the BIOS's code itself when it
// delivers an interrupt into one (RunBiosHandler), on its own ports, so these
// are never called.
void BiosMasterIrq() {
  std::fputs("BIOS master interrupt handler called outside the machine\n", stderr);
  std::abort();
}
void BiosSlaveIrq() {
  std::fputs("BIOS slave interrupt handler called outside the machine\n", stderr);
  std::abort();
}
}  // namespace

uint64_t TickTimeNs(uint64_t k) {
  // ceil(k * 65536 * 1e9 / 1193182), in 128-bit so that no day count overflows.
  unsigned __int128 num = static_cast<unsigned __int128>(k) * kPitCountsPerTick * 1000000000u;
  return static_cast<uint64_t>((num + kPitHz - 1) / kPitHz);
}

uint64_t TicksAtNs(uint64_t t) {
  unsigned __int128 num = static_cast<unsigned __int128>(t) * kPitHz;
  return static_cast<uint64_t>(num / (static_cast<unsigned __int128>(kPitCountsPerTick) * 1000000000u));
}

namespace {
constexpr bool kNoInterrupt = false;
constexpr bool kAskForInterrupt = true;
}  // namespace

Machine::Machine(const MachineConfig& config)
    : config_(config),
      pendingFlag_(&kNoInterrupt),
      crawlLimit_(config.realTime ? INT_MIN : config.fastForward ? kIdleThreshold : INT_MAX) {
  vectors_.fill(nullptr);
  for (size_t v = 0x08; v <= 0x0F; ++v) vectors_[v] = BiosMasterIrq;
  for (size_t v = 0x70; v <= 0x77; ++v) vectors_[v] = BiosSlaveIrq;
  realStartNs_ = 0;
  if (config_.realTime) realStartNs_ = static_cast<int64_t>(RealNowNs());
  lastTicksRead_ = config_.startTicks;
}

Machine::~Machine() = default;

uint64_t Machine::RealNowNs() const {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t Machine::WallNs() const {
  if (!config_.realTime) return now_;
  return RealNowNs() - static_cast<uint64_t>(realStartNs_);
}

void Machine::CatchUpWithWallClock() { AdvanceTo(std::max(now_, WallNs())); }

void Machine::SetInterruptSource(InterruptSource* source) {
  interruptSource_ = source;
  pendingFlag_ = &kNoInterrupt;
  if (source != nullptr) {
    pendingFlag_ = source->PendingFlag();
    if (pendingFlag_ == nullptr) pendingFlag_ = &kAskForInterrupt;
  }
}

void Machine::Attach(uint16_t base, uint16_t size, IoDevice* device) {
  assert(size != 0 && (size & (size - 1)) == 0);
  ranges_.push_back(Range{base, static_cast<uint16_t>(size - 1), device});
  lastPort_.port = -1;
}

void Machine::Detach(IoDevice* device) {
  ranges_.erase(std::remove_if(ranges_.begin(), ranges_.end(), [&](const Range& r) { return r.device == device; }),
                ranges_.end());
  lastPort_.port = -1;
}

IoDevice* Machine::DeviceAt(uint16_t port, uint16_t* offset) {
  for (const Range& r : ranges_) {
    if (static_cast<uint16_t>(port & ~r.mask) == r.base) {
      *offset = static_cast<uint16_t>(port & r.mask);
      return r.device;
    }
  }
  return nullptr;
}

uint64_t Machine::ScheduleAt(uint64_t dueNs, std::function<void()> action) {
  uint64_t id = ++seq_;
  uint32_t slot;
  if (freeSlots_.empty()) {
    slot = static_cast<uint32_t>(actions_.size());
    actions_.push_back(std::move(action));
  } else {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
    actions_[slot] = std::move(action);
  }
  events_.push(Event{std::max(dueNs, now_), id, nullptr, 0, slot});
  return id;
}

uint64_t Machine::ScheduleAt(uint64_t dueNs, EventTarget* target, uint64_t tag) {
  uint64_t id = ++seq_;
  events_.push(Event{std::max(dueNs, now_), id, target, tag, 0});
  return id;
}

void Machine::Cancel(uint64_t id) { cancelled_.push_back(id); }

uint64_t Machine::NextEventDue() const { return events_.empty() ? UINT64_MAX : events_.top().due; }

void Machine::RunDueEvents() {
  while (!events_.empty() && events_.top().due <= now_) {
    const Event e = events_.top();
    events_.pop();
    // An action leaves its slot before it runs: it may schedule others.
    std::function<void()> action;
    if (e.target == nullptr) {
      action = std::move(actions_[e.slot]);
      actions_[e.slot] = nullptr;
      freeSlots_.push_back(e.slot);
    }
    auto it = std::find(cancelled_.begin(), cancelled_.end(), e.seq);
    if (it != cancelled_.end()) {
      cancelled_.erase(it);
      continue;
    }
    idleStreak_ = 0;
    if (e.target != nullptr) {
      e.target->OnEvent(e.tag);
    } else {
      action();
    }
  }
}

[[gnu::noinline]] void Machine::AdvanceTo(uint64_t t) {
  // Events fire in order, each at its own time.
  while (!events_.empty() && events_.top().due <= t) {
    now_ = std::max(now_, events_.top().due);
    RunDueEvents();
  }
  now_ = std::max(now_, t);
}

void Machine::Step(uint64_t ns) { AdvanceTo(now_ + ns); }

void Machine::RunUntil(uint64_t limitNs) {
  while (!events_.empty() && events_.top().due <= limitNs) AdvanceTo(events_.top().due);
}

void Machine::NewTickSpan() {
  // t >= TickTimeNs(k) exactly when TicksAtNs(t) >= k, so the count stays k
  // over the whole span.
  ticks_.k = TicksAtNs(now_);
  ticks_.beginNs = TickTimeNs(ticks_.k);
  ticks_.endNs = TickTimeNs(ticks_.k + 1);
  ticks_.biosCount = BiosTicksAt(now_);
}

inline uint64_t Machine::TicksNow() {
  if (now_ < ticks_.beginNs || now_ >= ticks_.endNs) NewTickSpan();
  return ticks_.k;
}

inline uint32_t Machine::BiosTicksNow() {
  TicksNow();
  return ticks_.biosCount;
}

// Inlined into every platform call: most calls only add their cost to the
// clock, with nothing due and no jump to make.
[[gnu::always_inline]] inline void Machine::Service(bool idleCandidate) {
  ++calls_;
  if (idleCandidate && idleStreak_ == 0) streakBeginCall_ = calls_;
  // As !realTime && !(fastForward && idleCandidate && idleStreak_ >= kIdleThreshold).
  if (idleCandidate ? idleStreak_ < crawlLimit_ : !config_.realTime) {
    const uint64_t target = now_ + config_.callCostNs;
    if (events_.empty() || events_.top().due > target) {
      now_ = std::max(now_, target);
    } else {
      AdvanceTo(target);
    }
  } else {
    ServiceClock(idleCandidate);
  }
  if (idleCandidate) ++idleStreak_; else idleStreak_ = 0;
  // Most calls find no request pending; DeliverInterrupts checks the rest.
  if (*pendingFlag_) DeliverInterrupts();
}

void Machine::ServiceClock(bool idleCandidate) {
  if (config_.realTime) {
    if (idleStreak_ == 0) napNs_ = kMinIdleSleepNs;
    if (idleCandidate && idleStreak_ >= kIdleThreshold) {
      // Nothing changes while the program polls: sleep until the next event,
      // the next tick, or a short while, whichever is first.
      uint64_t wall = RealNowNs() - static_cast<uint64_t>(realStartNs_);
      uint64_t next = std::min(NextEventDue(), TickTimeNs(TicksAtNs(wall) + 1));
      uint64_t nap = next > wall ? std::min(next - wall, napNs_) : 0;
      napNs_ = std::min(2 * napNs_, kMaxIdleSleepNs);
      if (nap > 0) {
        timespec ts{0, static_cast<long>(nap)};
        Nap(wakeSources_, ts);
      }
    }
    uint64_t wall = RealNowNs() - static_cast<uint64_t>(realStartNs_);
    for (auto& poll : pollers_) {
      if (poll()) idleStreak_ = 0;
    }
    AdvanceTo(std::max(now_, wall));
  } else {
    uint64_t target = now_ + config_.callCostNs;
    if (config_.fastForward && idleCandidate && idleStreak_ >= kIdleThreshold) {
      // Jump to whatever can change next: an event or a timer tick.
      TicksNow();
      const uint64_t nextTick = ticks_.endNs;
      target = std::max(target, std::min(NextEventDue(), nextTick));
      const uint64_t skipped = target - (now_ + config_.callCostNs);
      if (events_.size() > cancelled_.size()) {
        idle_.deviceNs += skipped;
      } else if (lastPortReadCall_ >= streakBeginCall_) {
        idle_.portWaitNs += skipped;
      } else {
        idle_.clockWaitNs += skipped;
      }
      // The program must get to read what changed at the jump target before
      // the next jump: a poll loop that reads a port and then the tick count
      // would otherwise never see one tick and time out a tick late.
      idleStreak_ = -1;
    }
    AdvanceTo(target);
  }
}

void Machine::DeliverInterrupts() {
  if (!interruptsEnabled_ || inHandler_ || interruptSource_ == nullptr) return;
  while (interruptsEnabled_ && !inHandler_ && interruptSource_->InterruptPending()) {
    uint8_t vector = interruptSource_->AcknowledgeInterrupt();
    platform::InterruptHandler handler = vectors_[vector];
    idleStreak_ = 0;
    if (handler == nullptr) continue;  // a stray interrupt into an empty vector
    // The processor clears IF on entry; the handler's IRET restores it.
    inHandler_ = true;
    interruptsEnabled_ = false;
    if (!RunBiosHandler(handler)) handler();
    interruptsEnabled_ = true;
    inHandler_ = false;
  }
}

bool Machine::RunBiosHandler(platform::InterruptHandler handler) {
  // The BIOS's handlers send a non-specific end-of-interrupt to the
  // controller that raised the interrupt: the slave's first, then the master
  // it cascades into.
  if (handler == BiosSlaveIrq) {
    OutPort(0xA0, 0x20);
    OutPort(0x20, 0x20);
    return true;
  }
  if (handler == BiosMasterIrq) {
    OutPort(0x20, 0x20);
    return true;
  }
  return false;
}

[[gnu::noinline]] void Machine::Trace(bool write, uint16_t port, uint8_t value) {
  portTrace_->push_back(PortAccess{write, port, value});
}

[[gnu::noinline]] void Machine::ResolvePort(uint16_t port) {
  lastPort_.port = port;
  lastPort_.device = DeviceAt(port, &lastPort_.offset);
  lastPort_.lastRead = nullptr;
}

[[gnu::noinline]] uint8_t* Machine::LastReadEntry(uint16_t port, uint8_t value) {
  auto [entry, first] = lastRead_.try_emplace(port, value);
  if (lastPort_.port == port) lastPort_.lastRead = &entry->second;
  if (first) idleStreak_ = 0;
  return &entry->second;
}

uint8_t Machine::InPort(uint16_t port) {
  Service(true);
  lastPortReadCall_ = calls_;
  if (lastPort_.port != port) ResolvePort(port);
  // An empty bus reads all ones.
  const uint8_t value = lastPort_.device != nullptr ? lastPort_.device->Read(lastPort_.offset) : 0xFF;
  // The port's entry in lastRead_; it is looked up again after a change of
  // wiring (which forgets the port, not what was read there).
  uint8_t* seen = lastPort_.port == port ? lastPort_.lastRead : nullptr;
  if (seen == nullptr) seen = LastReadEntry(port, value);
  if (*seen != value) {
    *seen = value;
    idleStreak_ = 0;
  }
  if (portTrace_ != nullptr) Trace(false, port, value);
  return value;
}

void Machine::OutPort(uint16_t port, uint8_t value) {
  Service(false);
  if (portTrace_ != nullptr) Trace(true, port, value);
  uint16_t offset = 0;
  IoDevice* d = DeviceAt(port, &offset);
  if (d != nullptr) d->Write(offset, value);
  idleStreak_ = 0;
}

uint32_t Machine::BiosTicksAt(uint64_t t) const {
  // The BIOS timer interrupt adds one per tick and restarts the count at
  // midnight, when it reaches 0x1800B0. A count set above that (only a test
  // does so) runs on until it wraps at 2^32 and restarts from 0.
  uint64_t k = TicksAtNs(t);
  uint64_t s = config_.startTicks;
  if (s < kTicksPerDay) return static_cast<uint32_t>((s + k) % kTicksPerDay);
  uint64_t toWrap = (1ull << 32) - s;
  if (k < toWrap) return static_cast<uint32_t>(s + k);
  return static_cast<uint32_t>((k - toWrap) % kTicksPerDay);
}

uint32_t Machine::BiosTickCount() {
  Service(true);
  // The BIOS keeps the count as two words that the timer interrupt may change
  // between them; read high, low, high again and retry on a carry. Here the
  // count is derived from the clock, so both halves come from one reading.
  uint32_t ticks = BiosTicksNow();
  if (ticks != lastTicksRead_) {
    lastTicksRead_ = ticks;
    idleStreak_ = 0;
  }
  return ticks;
}

uint16_t Machine::BiosComPortBase(int index) {
  Service(false);
  if (index < 0 || index > 3) return 0;
  if (comTableHook_) comTableHook_(index);
  return config_.comBases[static_cast<size_t>(index)];
}

void Machine::DisableInterrupts() {
  Service(false);
  interruptsEnabled_ = false;
}

void Machine::EnableInterrupts() {
  Service(false);
  interruptsEnabled_ = true;
  DeliverInterrupts();
}

platform::InterruptHandler Machine::GetVector(uint8_t vector) {
  Service(false);
  return vectors_[vector];
}

void Machine::SetVector(uint8_t vector, platform::InterruptHandler handler) {
  Service(false);
  vectors_[vector] = handler;
}

int32_t Machine::RuntimeClock() {
  Service(true);
  int32_t ticks = static_cast<int32_t>(static_cast<uint32_t>(TicksNow()));
  if (ticks != lastClockRead_) {
    lastClockRead_ = ticks;
    idleStreak_ = 0;
  }
  return ticks;
}

std::string Machine::ProgramPath(const char* argv0) {
  if (!config_.programPath.empty()) return config_.programPath;
  return platform::ProgramPathFromArgv0(argv0, platform::SelfExecutablePath());
}

}  // namespace tess::pc
