/*
 * Queues blocks from the sound thread and lets one writer thread encode them into an Ogg/Opus
 * file. Start creates the file and the encoder, then hands both to Run, which alone uses and
 * releases them until Stop has joined the thread. The mutex covers the queue, the stopping flag
 * and the status; the write error fields need no lock, since the encoder's callbacks run inside
 * the writer's own calls. A failure is recorded once by Fail, and the writer then discards blocks
 * until Stop.
 */
#include "sound/recorder.h"

#include <fcntl.h>
#include <opusenc.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace tess::sound {
namespace {

constexpr size_t kQueueBlocks = 200;  // 2 s

std::string Utc(int64_t seconds, bool forName) {
  const time_t t = seconds;
  tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  // The file name form has hyphens in the time where the tag has colons, as some file systems
  // refuse colons in names.
  strftime(text, sizeof text, forName ? "%Y-%m-%dT%H-%M-%SZ" : "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// The mode becomes part of a file name, so separators and dots must not get through: "FM/N" gives
// "FMN", and a mode with nothing left gives "UNKNOWN".
std::string CleanMode(const std::string& mode) {
  std::string out;
  for (char c : mode)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  return out.empty() ? "UNKNOWN" : out;
}

}  // namespace

struct Recorder::Writer {
  // libopusenc calls this with finished pages; a non-zero return tells it that writing failed.
  // Short writes are continued until all bytes are out. The first error is sticky, and its errno
  // is saved here because later calls may overwrite it. A write of 0 bytes is reported as a full
  // disk.
  static int Write(void* user, const unsigned char* data, opus_int32 length) {
    auto* self = static_cast<Recorder*>(user);
    if (self->writeFailed_) return 1;
    size_t done = 0;
    const auto total = static_cast<size_t>(length);
    while (done < total) {
      const ssize_t n = files::Current().Write(self->fd_, data + done, total - done, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        self->writeFailed_ = true;
        self->writeErrno_ = n < 0 ? errno : ENOSPC;
        return 1;
      }
      done += static_cast<size_t>(n);
    }
    return 0;
  }
  // Does nothing on purpose: Run still has to sync the descriptor after the stream has ended, and
  // closes it itself.
  static int Close(void*) { return 0; }
};

std::string RecordingName(const RecordingTags& tags) {
  return Utc(tags.startUnixSeconds, true) + "_" + std::to_string(tags.frequencyHz) + "_" + CleanMode(tags.mode) +
         ".opus";
}

Recorder::Recorder(LogSink log, int32_t bitrate) : log_(std::move(log)), bitrate_(bitrate), ring_(kQueueBlocks) {}

Recorder::~Recorder() { Stop(); }

RecorderStatus Recorder::Status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

bool Recorder::Start(const std::string& directory, const RecordingTags& tags, std::string* error) {
  // Joining the old writer first is what allows fd_, encoder_ and the write error fields to be set
  // below without a lock.
  Stop();
  auto refuse = [&](const std::string& why) {
    *error = "recording not started: " + why;
    {
      std::lock_guard lock(mutex_);
      status_ = RecorderStatus{};
      status_.state = RecorderState::kFailed;
      status_.text = *error;
    }
    if (log_) log_("sound: " + *error);
    return false;
  };
  const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return refuse("cannot open directory " + files::Printable(directory) + ": " + std::strerror(errno));
  const std::string base = RecordingName(tags);
  std::string name;
  int fd = -1;
  for (int attempt = 1; attempt <= 20 && fd < 0; ++attempt) {
    // Cuts the 5 characters of ".opus" and puts the number before them: "x.opus", then "x-2.opus",
    // up to "x-20.opus".
    name = attempt == 1 ? base : base.substr(0, base.size() - 5) + "-" + std::to_string(attempt) + ".opus";
    fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Only a taken name is worth another try; an error such as a missing permission would be the
    // same for each name.
    if (fd < 0 && errno != EEXIST) break;
  }
  // Saved before close, which may change errno.
  const int openErrno = errno;
  ::close(dirFd);
  const std::string path = directory + (directory.empty() || directory.back() == '/' ? "" : "/") + name;
  if (fd < 0) return refuse("cannot make " + files::Printable(path) + ": " + std::strerror(openErrno));

  OggOpusComments* comments = ope_comments_create();
  char title[64];
  // The remainder is padded to six digits, so 7050000 Hz reads "7.050000" and not "7.50000".
  std::snprintf(title, sizeof title, "%llu.%06llu MHz %s",
                static_cast<unsigned long long>(tags.frequencyHz / 1000000),
                static_cast<unsigned long long>(tags.frequencyHz % 1000000), CleanMode(tags.mode).c_str());
  ope_comments_add(comments, "TITLE", title);
  ope_comments_add(comments, "FREQUENCY", std::to_string(tags.frequencyHz).c_str());
  ope_comments_add(comments, "MODE", CleanMode(tags.mode).c_str());
  ope_comments_add(comments, "DATE", Utc(tags.startUnixSeconds, false).c_str());
  fd_ = fd;
  writeFailed_ = false;
  writeErrno_ = 0;
  OpusEncCallbacks callbacks{Writer::Write, Writer::Close};
  int err = 0;
  OggOpusEnc* enc = ope_encoder_create_callbacks(&callbacks, this, comments, kSampleRate, 1, 0, &err);
  ope_comments_destroy(comments);
  if (!enc) {
    ::close(fd_);
    fd_ = -1;
    return refuse(std::string("cannot start the encoder: ") + ope_strerror(err));
  }
  ope_encoder_ctl(enc, OPUS_SET_BITRATE(bitrate_));
  encoder_ = enc;
  {
    std::lock_guard lock(mutex_);
    status_ = RecorderStatus{};
    status_.state = RecorderState::kRecording;
    status_.text = "recording";
    status_.path = path;
    head_ = count_ = 0;
    stopping_ = false;
  }
  if (log_) log_("sound: recording to " + files::Printable(path));
  // Opened to Push only now, when the queue is empty and the status is fresh; until then blocks
  // are ignored.
  accepting_ = true;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void Recorder::Push(const Block& block) {
  if (!accepting_.load(std::memory_order_acquire)) return;
  {
    std::lock_guard lock(mutex_);
    // When the writer lags by the whole queue, the oldest block gives way, so the sound thread
    // does not wait for the disk.
    if (count_ == ring_.size()) {
      head_ = (head_ + 1) % ring_.size();
      --count_;
      ++status_.droppedBlocks;
    }
    ring_[(head_ + count_) % ring_.size()] = block;
    ++count_;
  }
  wake_.notify_one();
}

void Recorder::Stop() {
  // New blocks are refused before the writer is told to stop, so the queue can only run down. The
  // join then lasts until the remaining blocks are encoded and the file is closed. With no thread
  // running this is harmless, which lets Start and the destructor call it freely.
  accepting_ = false;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

// Runs on the writer thread. The path is copied out so that the log is called without the lock
// held.
void Recorder::Fail(const std::string& why) {
  std::string path;
  {
    std::lock_guard lock(mutex_);
    status_.state = RecorderState::kFailed;
    status_.text = "recording stopped: " + why;
    path = status_.path;
  }
  accepting_ = false;
  if (log_) log_("sound: recording stopped: " + files::Printable(path) + ": " + why);
}

void Recorder::Run() {
  auto* enc = static_cast<OggOpusEnc*>(encoder_);
  Block block;
  bool failed = false;
  bool wroteAny = false;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return count_ > 0 || stopping_; });
      // The queue is tested, not stopping_, so a stop still writes every block left in it.
      if (count_ == 0) break;  // stopping, all written
      block = ring_[head_];
      head_ = (head_ + 1) % ring_.size();
      --count_;
    }
    // After a failure the thread stays and empties the queue without encoding; it ends when Stop
    // is called.
    if (failed) continue;
    const int rc = ope_encoder_write(enc, block.samples.data(), static_cast<int>(kBlockSamples));
    if (writeFailed_ || rc != OPE_OK) {
      failed = true;
      // The saved errno comes first because it names the real cause, such as a full disk, where
      // the library's code tells only that a write failed.
      Fail(writeFailed_ ? std::strerror(writeErrno_) : ope_strerror(rc));
      continue;
    }
    wroteAny = true;
    std::lock_guard lock(mutex_);
    status_.samples += kBlockSamples;
  }
  if (!failed && !wroteAny) {
    // libopusenc cannot end a stream that never had a sample: give it 10 ms
    // of silence, so that even an empty recording is a valid file.
    const Block silence;
    const int rc = ope_encoder_write(enc, silence.samples.data(), static_cast<int>(kBlockSamples));
    if (writeFailed_ || rc != OPE_OK) {
      failed = true;
      Fail(writeFailed_ ? std::strerror(writeErrno_) : ope_strerror(rc));
    }
  }
  if (!failed) {
    // Draining pushes the encoder's last samples and the end of the stream through Write, so it
    // can fail like any write. The sync must follow it to cover those bytes.
    const int rc = ope_encoder_drain(enc);
    if (writeFailed_ || rc != OPE_OK) {
      failed = true;
      Fail(writeFailed_ ? std::strerror(writeErrno_) : ope_strerror(rc));
    } else if (files::Current().Sync(fd_) != 0) {
      failed = true;
      Fail(std::strerror(errno));
    }
  }
  ope_encoder_destroy(enc);
  encoder_ = nullptr;
  const int closeRc = ::close(fd_);
  fd_ = -1;
  // Close can report a late write error; it counts only if no earlier failure has been reported.
  if (!failed && closeRc != 0) {
    failed = true;
    Fail(std::strerror(errno));
  }
  uint64_t dropped = 0;
  std::string path;
  {
    std::lock_guard lock(mutex_);
    // A failed recording keeps its state and text, so the reason stays readable until the next
    // Start.
    if (!failed) {
      status_.state = RecorderState::kIdle;
      status_.text = "not recording";
    }
    dropped = status_.droppedBlocks;
    path = status_.path;
  }
  // One block is 10 ms, so 3 dropped blocks are logged as 30 ms.
  if (dropped && log_)
    log_("sound: recording " + files::Printable(path) + ": " + std::to_string(dropped * 10) +
         " ms of sound lost (the disk did not keep up)");
}

}  // namespace tess::sound
