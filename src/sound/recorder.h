// Recording the receiver's sound to Ogg/Opus files in a directory of the
// user's, one file per recording, named by its start time (UTC), frequency
// and mode: 2026-12-24T19-03-11Z_145500000_FMN.opus, with the same three in
// the file's tags (FREQUENCY, MODE, DATE, and a TITLE that reads
// "145.500000 MHz FMN").
//
// The file is made with O_CREAT | O_EXCL | O_NOFOLLOW relative to the
// directory: an existing name (a file, a link, anything) is never opened,
// the next free name with -2, -3, ... is taken. The bytes go out through
// the files layer's FileSystem seam (platform/files.h), so a test can fill
// the disk.
//
// The sound thread only copies blocks into a queue of 2 s; a writer thread
// of the recorder's own encodes and writes them. A failed write (a full
// disk, a removed medium) stops the recording: one line to the log, the
// status says why, the caller goes on. A queue that overflows (the disk
// stalled for two seconds) loses the oldest sound, counted.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sound/block.h"

namespace tess::sound {

struct RecordingTags {
  uint64_t frequencyHz = 0;
  std::string mode;              // "FMN", "AM", "USB", ...
  int64_t startUnixSeconds = 0;  // wall-clock time of the start
};

// "2026-12-24T19-03-11Z_145500000_FMN.opus"; the mode keeps letters and
// digits only.
std::string RecordingName(const RecordingTags& tags);

enum class RecorderState { kIdle, kRecording, kFailed };

struct RecorderStatus {
  RecorderState state = RecorderState::kIdle;
  std::string text = "not recording";  // "recording", "recording stopped: ..."
  std::string path;                    // the file, once one was made
  uint64_t samples = 0;                // written so far (elapsed = samples / 48000)
  uint64_t droppedBlocks = 0;
};

class Recorder {
 public:
  explicit Recorder(LogSink log, int32_t bitrate = 32000);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Makes the file and starts the writer. False with *error (also in the
  // status and the log) when the directory is missing or the file cannot be
  // made; a recording in progress is stopped first.
  bool Start(const std::string& directory, const RecordingTags& tags, std::string* error);
  // Writes what is queued, ends the stream and closes the file. It waits
  // for the writer thread, so for a disk that may stall (a network mount)
  // call it (and Start, which stops a recording in progress) off the
  // network loop.
  void Stop();

  // On the sound thread; does nothing unless recording.
  void Push(const Block& block);

  RecorderStatus Status() const;

 private:
  struct Writer;
  void Run();
  void Fail(const std::string& why);

  LogSink log_;
  int32_t bitrate_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Block> ring_;
  size_t head_ = 0, count_ = 0;
  bool stopping_ = false;
  std::atomic<bool> accepting_{false};
  std::thread thread_;
  RecorderStatus status_;
  int fd_ = -1;
  void* encoder_ = nullptr;  // OggOpusEnc
  bool writeFailed_ = false;
  int writeErrno_ = 0;
  friend struct Writer;
};

}  // namespace tess::sound
