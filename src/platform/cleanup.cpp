#include "platform/cleanup.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tess::cleanup {
namespace {

// Fixed tables: the handler may neither allocate nor take locks. A slot is
// filled first and marked in use last, so the handler never sees half an
// entry; a program has a handful of each at most.
constexpr int kSlots = 16;

struct Temporary {
  std::atomic<bool> inUse{false};
  int dirFd = -1;
  char name[NAME_MAX + 1] = {};
};

struct Terminal {
  std::atomic<bool> inUse{false};
  int fd = -1;
  termios saved{};
};

struct Output {
  std::atomic<OutputBuffer*> buffer{nullptr};
};

Temporary g_temporaries[kSlots];
Terminal g_terminals[kSlots];
Output g_outputs[kSlots];

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnStopSignal(int signal) {
  RunCleanup();
  _exit(128 + signal);
}

template <typename Slot>
int Claim(Slot (&slots)[kSlots]) {
  for (int i = 0; i < kSlots; ++i) {
    if (!slots[i].inUse.load()) return i;
  }
  return -1;
}

}  // namespace

void InstallSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  // One stop signal at a time: a second one during the cleanup waits, and
  // the process has ended before it could be delivered.
  for (int s : kStopSignals) sigaddset(&sa.sa_mask, s);
  for (int s : kStopSignals) sigaction(s, &sa, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

void RunCleanup() {
  const int savedErrno = errno;
  for (Output& o : g_outputs) {
    OutputBuffer* b = o.buffer.load();
    if (b != nullptr) b->FlushFromSignal();
  }
  for (Terminal& t : g_terminals) {
    if (!t.inUse.load()) continue;
    while (tcsetattr(t.fd, TCSANOW, &t.saved) != 0 && errno == EINTR) {
    }
  }
  for (Temporary& t : g_temporaries) {
    if (!t.inUse.load()) continue;
    unlinkat(t.dirFd, t.name, 0);
    t.inUse.store(false);
  }
  errno = savedErrno;
}

SignalsHeld::SignalsHeld() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kStopSignals) sigaddset(&set, s);
  sigprocmask(SIG_BLOCK, &set, &old_);
}

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

int NoteTemporary(int dirFd, const char* name) {
  if (std::strlen(name) > NAME_MAX) return -1;
  SignalsHeld held;
  const int slot = Claim(g_temporaries);
  if (slot < 0) return -1;
  Temporary& t = g_temporaries[slot];
  t.dirFd = dirFd;
  std::strcpy(t.name, name);
  t.inUse.store(true);
  return slot;
}

void ForgetTemporary(int slot) {
  if (slot >= 0 && slot < kSlots) g_temporaries[slot].inUse.store(false);
}

int NoteTerminal(int fd, const termios& saved) {
  SignalsHeld held;
  const int slot = Claim(g_terminals);
  if (slot < 0) return -1;
  Terminal& t = g_terminals[slot];
  t.fd = fd;
  t.saved = saved;
  t.inUse.store(true);
  return slot;
}

void ForgetTerminal(int slot) {
  if (slot >= 0 && slot < kSlots) g_terminals[slot].inUse.store(false);
}

// ---- OutputBuffer ----

OutputBuffer::OutputBuffer(int fd) : fd_(fd) {
  SignalsHeld held;
  for (int i = 0; i < kSlots; ++i) {
    OutputBuffer* expected = nullptr;
    if (g_outputs[i].buffer.compare_exchange_strong(expected, this)) {
      slot_ = i;
      break;
    }
  }
}

OutputBuffer::~OutputBuffer() {
  if (slot_ >= 0) g_outputs[slot_].buffer.store(nullptr);
}

bool OutputBuffer::WriteOut(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (!failed_) firstError_ = n < 0 ? errno : ENOSPC;
      failed_ = true;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool OutputBuffer::Flush() {
  const size_t used = used_.load();
  if (used == 0 || fd_ < 0) return !failed_;
  busy_.store(true);
  WriteOut(data_, used);
  used_.store(0);
  busy_.store(false);
  return !failed_;
}

bool OutputBuffer::Append(const char* data, size_t size) {
  if (used_.load() + size > kCapacity) Flush();
  if (size > kCapacity) {
    busy_.store(true);
    if (fd_ >= 0) WriteOut(data, size);
    busy_.store(false);
    return !failed_;
  }
  const size_t used = used_.load();
  std::memcpy(data_ + used, data, size);
  used_.store(used + size);  // only now may the handler write these bytes
  return !failed_;
}

void OutputBuffer::FlushFromSignal() {
  // A Flush that was interrupted has handed its bytes to write() already.
  if (busy_.load() || fd_ < 0) return;
  const size_t used = used_.load();
  size_t done = 0;
  while (done < used) {
    const ssize_t n = write(fd_, data_ + done, used - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  used_.store(0);
}

}  // namespace tess::cleanup
