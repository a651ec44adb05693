#include "sound/alsa_source.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tess::sound {
namespace {

// ALSA prints its own complaints on stderr; the capture thread reports
// every fault in one line of its own instead.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

class AlsaDevice final : public PcmDevice {
 public:
  ~AlsaDevice() override { Close(); }

  int Open(const std::string& name, uint32_t* rate, uint32_t* periodFrames) override {
    Close();
    snd_lib_error_set_handler(QuietAlsa);
    // Non-blocking open: a device held by another program fails at once
    // (EBUSY) instead of hanging the capture thread.
    int err = snd_pcm_open(&pcm_, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (err < 0) {
      pcm_ = nullptr;
      return err;
    }
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    unsigned int r = *rate ? *rate : kSampleRate;
    snd_pcm_uframes_t period = *periodFrames;
    snd_pcm_uframes_t buffer = period * 8;
    int dir = 0;
    if ((err = snd_pcm_hw_params_any(pcm_, hw)) < 0 ||
        (err = snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
        (err = snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_S16)) < 0 ||
        (err = SetChannels(hw)) < 0 || (err = snd_pcm_hw_params_set_rate_near(pcm_, hw, &r, &dir)) < 0) {
      Close();
      return err;
    }
    // Period 10 ms at the device's rate; the buffer holds 8 of them so a
    // late thread overruns only after 80 ms.
    period = r / 100;
    buffer = period * 8;
    dir = 0;
    snd_pcm_hw_params_set_period_size_near(pcm_, hw, &period, &dir);
    snd_pcm_hw_params_set_buffer_size_near(pcm_, hw, &buffer);
    if ((err = snd_pcm_hw_params(pcm_, hw)) < 0 || (err = snd_pcm_prepare(pcm_)) < 0 ||
        (err = snd_pcm_start(pcm_)) < 0) {
      Close();
      return err;
    }
    snd_pcm_hw_params_get_period_size(hw, &period, &dir);
    if (channels_ > 1) interleaved_.assign(size_t{period} * 8 * channels_, 0);
    *rate = r;
    *periodFrames = static_cast<uint32_t>(period);
    return 0;
  }

  long Read(int16_t* out, size_t frames, int timeoutMs, long* waiting) override {
    *waiting = 0;
    if (!pcm_) return -EBADFD;
    int w = snd_pcm_wait(pcm_, timeoutMs);
    if (w < 0) return w;
    if (w == 0) return 0;
    snd_pcm_sframes_t n = 0;
    if (channels_ == 1) {
      n = snd_pcm_readi(pcm_, out, frames);
    } else {
      frames = std::min(frames, interleaved_.size() / channels_);
      n = snd_pcm_readi(pcm_, interleaved_.data(), frames);
      // The receiver's audio is mono on one or both channels: their mean.
      for (snd_pcm_sframes_t i = 0; i < n; ++i) {
        int32_t sum = 0;
        for (unsigned c = 0; c < channels_; ++c) sum += interleaved_[static_cast<size_t>(i) * channels_ + c];
        out[i] = static_cast<int16_t>(sum / static_cast<int32_t>(channels_));
      }
    }
    if (n == -EAGAIN) return 0;
    if (n < 0) return n;
    snd_pcm_sframes_t avail = snd_pcm_avail(pcm_);
    if (avail > 0) *waiting = avail;
    return n;
  }

  int Recover(int error) override {
    if (!pcm_) return -EBADFD;
    int err = snd_pcm_recover(pcm_, error, 1);
    if (err == 0) err = snd_pcm_start(pcm_);
    return err == -EBADFD ? 0 : err;  // already running after recover
  }

  void Close() override {
    if (pcm_) snd_pcm_close(pcm_);
    pcm_ = nullptr;
  }

  std::string ErrorText(int error) override { return snd_strerror(error); }

 private:
  // Mono where the device has it; many line inputs under hw: are stereo
  // only, and are mixed down here.
  int SetChannels(snd_pcm_hw_params_t* hw) {
    channels_ = 1;
    if (snd_pcm_hw_params_set_channels(pcm_, hw, 1) == 0) return 0;
    unsigned int c = 2;
    const int err = snd_pcm_hw_params_set_channels_near(pcm_, hw, &c);
    if (err < 0) return err;
    channels_ = c == 0 ? 1 : c;
    return 0;
  }

  snd_pcm_t* pcm_ = nullptr;
  unsigned channels_ = 1;
  std::vector<int16_t> interleaved_;
};

}  // namespace

std::unique_ptr<PcmDevice> MakeAlsaDevice() { return std::make_unique<AlsaDevice>(); }

AlsaSource::AlsaSource(AlsaOptions options, LogSink log) : options_(std::move(options)), log_(std::move(log)) {
  if (!options_.makeDevice) options_.makeDevice = MakeAlsaDevice;
}

AlsaSource::~AlsaSource() { Stop(); }

bool AlsaSource::Start(BlockSink sink) {
  if (thread_.joinable()) return false;
  sink_ = std::move(sink);
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void AlsaSource::Stop() {
  {
    std::lock_guard lock(stopMutex_);
    stop_ = true;
  }
  stopCv_.notify_all();
  if (thread_.joinable()) thread_.join();
  status_.Set(SourceState::kNone, "no sound source");
}

bool AlsaSource::Pause(int64_t ns) {
  std::unique_lock lock(stopMutex_);
  return !stopCv_.wait_for(lock, std::chrono::nanoseconds(ns), [this] { return stop_.load(); });
}

void AlsaSource::Log(const std::string& line) {
  if (log_) log_(line);
}

void AlsaSource::Run() {
  std::unique_ptr<PcmDevice> device = options_.makeDevice();
  int64_t retry = options_.firstRetryNs;
  std::string lastError;
  while (!stop_.load()) {
    uint32_t rate = options_.rate;
    uint32_t period = 0;
    const int err = device->Open(options_.device, &rate, &period);
    std::string failure;
    if (err < 0) {
      failure = "cannot open " + options_.device + ": " + device->ErrorText(err);
    } else {
      opens_.fetch_add(1, std::memory_order_relaxed);
      retry = options_.firstRetryNs;
      lastError.clear();
      failure = Capture(*device, rate, period);
      device->Close();
      deviceRate_.store(0, std::memory_order_relaxed);
      if (stop_.load()) break;
    }
    // One line per new fault, not per try: a missing device retried for
    // hours says so once.
    if (failure != lastError) {
      Log("sound: capture error: " + failure + " (retrying)");
      lastError = failure;
    }
    status_.Set(SourceState::kError, "capture error: " + failure);
    if (!Pause(retry)) break;
    retry = std::min(retry * 2, options_.maxRetryNs);
  }
}

std::string AlsaSource::Capture(PcmDevice& device, uint32_t rate, uint32_t period) {
  Resampler resampler;
  if (!resampler.Configure(rate, kSampleRate)) return "unsupported rate " + std::to_string(rate) + " Hz";
  deviceRate_.store(rate, std::memory_order_relaxed);
  if (status_.Set(SourceState::kCapturing, "capturing"))
    Log("sound: capturing from " + options_.device + " at " + std::to_string(rate) + " Hz" +
        (rate == kSampleRate ? "" : " (resampled to 48000 Hz)"));
  if (period == 0) period = rate / 100;
  // All buffers are made here, before the first period.
  std::vector<int16_t> raw(std::max<size_t>(period, rate / 100));
  std::vector<int16_t> resampled(resampler.MaxOutput(raw.size()));
  Block block;
  block.discontinuity = true;
  size_t fill = 0;
  int64_t lastData = MonotonicNs();
  while (!stop_.load(std::memory_order_relaxed)) {
    long waiting = 0;
    const long n = device.Read(raw.data(), raw.size(), 100, &waiting);
    const int64_t now = MonotonicNs();
    if (n == -EPIPE) {
      overruns_.fetch_add(1, std::memory_order_relaxed);
      Log("sound: capture overrun on " + options_.device + " (sound lost; capture goes on)");
      const int rerr = device.Recover(static_cast<int>(n));
      if (rerr < 0) return "after an overrun: " + device.ErrorText(rerr);
      resampler.Reset();
      block.discontinuity = true;
      fill = 0;
      lastData = now;
      continue;
    }
    if (n < 0) return options_.device + ": " + device.ErrorText(static_cast<int>(n));
    if (n == 0) {
      if (now - lastData > options_.stallNs) return options_.device + " delivers no sound";
      continue;
    }
    lastData = now;
    const size_t made = resampler.Process(raw.data(), static_cast<size_t>(n), resampled.data());
    // The newest output sample was captured about `waiting` device frames
    // before now.
    const int64_t newestNs = now - int64_t{waiting} * 1'000'000'000 / rate;
    for (size_t i = 0; i < made; ++i) {
      block.samples[fill++] = resampled[i];
      if (fill == kBlockSamples) {
        const int64_t after = static_cast<int64_t>(made - 1 - i);
        block.timeNs = newestNs - (after + int64_t{kBlockSamples} - 1) * 1'000'000'000 / kSampleRate;
        block.index = nextIndex_;
        sink_(block);
        nextIndex_ += kBlockSamples;
        block.discontinuity = false;
        fill = 0;
      }
    }
  }
  return "stopped";
}

}  // namespace tess::sound
