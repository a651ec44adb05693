// Capture of the receiver's line output through ALSA: a named device
// ("default", "hw:1,0", "plughw:CARD=...") opened for 48 000 samples/s mono
// signed 16-bit, or at the rate the device offers, resampled to 48 kHz; a
// period of about 10 ms. A device without a mono mode (many line inputs
// under hw:) is opened in stereo and mixed down. The capture thread waits
// at most 100 ms in ALSA at a time, so Stop never waits longer.
//
// Latency: a block waits one period in the device before it can be read
// (10 ms) and is pushed as soon as it is complete.
//
// Faults: a device that cannot be opened or stops delivering (unplugged,
// "No such device", nothing for two seconds) is closed, one line goes to the
// log, the status says "capture error: ...", and it is opened again after
// 0.5 s, then 1, 2, 4 and 5 s between tries; the first block after a
// reopening is a discontinuity. An overrun (the thread was late and the
// device's buffer overflowed) loses the sound of that moment: one line, the
// device is prepared again at once and capture goes on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sound/resampler.h"
#include "sound/source.h"

namespace tess::sound {

// The few calls the capture thread makes on a device, so that tests can
// make one fail the ways a real one does. Errors are negative errno values
// as ALSA returns them.
class PcmDevice {
 public:
  virtual ~PcmDevice() = default;
  // Opens `name` for capture, mono S16; *rate is the wished rate (0: 48 000)
  // and comes back as the device's; *periodFrames likewise.
  virtual int Open(const std::string& name, uint32_t* rate, uint32_t* periodFrames) = 0;
  // Waits up to `timeoutMs` for samples and reads up to `frames`; returns
  // the count (0: none yet) or an error (-EPIPE: overrun). *waiting: frames
  // still in the device after this read, for the time stamp.
  virtual long Read(int16_t* out, size_t frames, int timeoutMs, long* waiting) = 0;
  // After an overrun: ready to capture again (0) or an error.
  virtual int Recover(int error) = 0;
  virtual void Close() = 0;
  virtual std::string ErrorText(int error) = 0;
};

// The real one, over libasound.
std::unique_ptr<PcmDevice> MakeAlsaDevice();

struct AlsaOptions {
  std::string device = "default";
  // The rate to ask the device for; 0 asks for 48 000 and takes the nearest.
  uint32_t rate = 0;
  int64_t firstRetryNs = 500'000'000;
  int64_t maxRetryNs = 5'000'000'000;
  // No sample for this long: the device is taken as gone.
  int64_t stallNs = 2'000'000'000;
  // Makes the device (tests); empty: MakeAlsaDevice.
  std::function<std::unique_ptr<PcmDevice>()> makeDevice;
};

class AlsaSource final : public Source {
 public:
  AlsaSource(AlsaOptions options, LogSink log);
  ~AlsaSource() override;

  bool Start(BlockSink sink) override;
  void Stop() override;
  SourceStatus Status() const override { return status_.Get(); }

  // The device's own rate while capturing (0 when closed).
  uint32_t deviceRate() const { return deviceRate_.load(std::memory_order_relaxed); }
  uint64_t overruns() const { return overruns_.load(std::memory_order_relaxed); }
  uint64_t opens() const { return opens_.load(std::memory_order_relaxed); }

 private:
  void Run();
  // Captures until the device fails or Stop; returns the failure's text.
  std::string Capture(PcmDevice& device, uint32_t rate, uint32_t period);
  // Sleeps `ns` or until Stop; false on Stop.
  bool Pause(int64_t ns);
  void Log(const std::string& line);

  AlsaOptions options_;
  LogSink log_;
  BlockSink sink_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex stopMutex_;
  std::condition_variable stopCv_;
  StatusCell status_;
  std::atomic<uint32_t> deviceRate_{0};
  std::atomic<uint64_t> overruns_{0};
  std::atomic<uint64_t> opens_{0};
  uint64_t nextIndex_ = 0;
};

}  // namespace tess::sound
