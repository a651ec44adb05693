// What must be undone when the process is told to stop: temporary files to
// remove, terminal devices whose settings must come back, and output still
// held in a buffer. Every long- or short-lived program of the project uses
// this one registry; its handler does only async-signal-safe work (unlinkat,
// tcsetattr, write) and then ends the process with 128 + the signal number,
// the status a shell gives a program a signal ended.
//
// A program that takes signals its own way (an event loop) calls
// RunCleanup() from there instead of installing the handlers.
#pragma once

#include <signal.h>
#include <termios.h>

#include <atomic>
#include <cstddef>

namespace tess::cleanup {

// SIGINT, SIGTERM and SIGHUP run the cleanup and end the process; SIGXFSZ is
// ignored, so that a write past the file-size limit fails with EFBIG, as a
// full disk fails a write, instead of killing the process with half a file
// on disk.
void InstallSignalHandlers();

// Does everything registered, as the signal handler does, without ending
// the process. Async-signal-safe.
void RunCleanup();

// Keeps SIGINT, SIGTERM and SIGHUP waiting while it lives, so that a step
// and its registration (creating a temporary file and noting it, renaming it
// and forgetting it) happen together.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// A temporary file, named `name` inside the directory open as `dirFd`, to
// remove. Returns a slot for ForgetTemporary, or -1 when the registry is
// full (the file is then simply not cleaned up on a signal).
int NoteTemporary(int dirFd, const char* name);
void ForgetTemporary(int slot);

// A terminal device whose settings `saved` come back on a signal.
int NoteTerminal(int fd, const termios& saved);
void ForgetTerminal(int slot);

// An output buffer that the cleanup writes out to its descriptor, so that
// what the program printed before the signal is not lost. Append and Flush
// run on the program's one thread; the handler may interrupt them, and then
// writes out what was completely appended and not yet written.
class OutputBuffer {
 public:
  explicit OutputBuffer(int fd = -1);
  ~OutputBuffer();
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  void SetFd(int fd) { fd_ = fd; }
  int fd() const { return fd_; }
  // Appends, writing the buffer out first when it is full. False once any
  // write has failed (the failure is kept: see Failed()).
  bool Append(const char* data, size_t size);
  bool Flush();
  bool Failed() const { return failed_; }
  // The error of the first failed write (errno), 0 when none failed.
  int FirstError() const { return firstError_; }

  // For the handler only.
  void FlushFromSignal();

 private:
  bool WriteOut(const char* data, size_t size);

  static constexpr size_t kCapacity = 16384;
  int fd_;
  char data_[kCapacity];
  std::atomic<size_t> used_{0};
  std::atomic<bool> busy_{false};  // a Flush is under way
  bool failed_ = false;
  int firstError_ = 0;
  int slot_ = -1;
};

}  // namespace tess::cleanup
