// WAV through libsndfile's virtual I/O: the library writes into a string,
// which then goes to disk the way every file of the programs does.
#include "sim/wav_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>

#include "platform/files.h"

namespace tess::sim {
namespace {

struct Memory {
  std::string bytes;
  sf_count_t position = 0;
};

sf_count_t Length(void* user) { return static_cast<sf_count_t>(static_cast<Memory*>(user)->bytes.size()); }

sf_count_t Seek(sf_count_t offset, int whence, void* user) {
  Memory& m = *static_cast<Memory*>(user);
  sf_count_t base = 0;
  switch (whence) {
    case SEEK_CUR: base = m.position; break;
    case SEEK_END: base = static_cast<sf_count_t>(m.bytes.size()); break;
    default: break;
  }
  if (base + offset < 0) return -1;
  m.position = base + offset;
  return m.position;
}

sf_count_t Read(void* out, sf_count_t count, void* user) {
  Memory& m = *static_cast<Memory*>(user);
  const sf_count_t size = static_cast<sf_count_t>(m.bytes.size());
  if (m.position >= size || count <= 0) return 0;
  const sf_count_t n = std::min(count, size - m.position);
  std::memcpy(out, m.bytes.data() + m.position, static_cast<size_t>(n));
  m.position += n;
  return n;
}

sf_count_t Write(const void* in, sf_count_t count, void* user) {
  Memory& m = *static_cast<Memory*>(user);
  if (count <= 0) return 0;
  const size_t end = static_cast<size_t>(m.position + count);
  if (end > m.bytes.size()) m.bytes.resize(end);
  std::memcpy(m.bytes.data() + m.position, in, static_cast<size_t>(count));
  m.position += count;
  return count;
}

sf_count_t Tell(void* user) { return static_cast<Memory*>(user)->position; }

}  // namespace

bool EncodeWav(const std::vector<int16_t>& samples, int rate, std::string* bytes, std::string* error) {
  SF_VIRTUAL_IO io{Length, Seek, Read, Write, Tell};
  Memory memory;
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
  if (file == nullptr) {
    *error = std::string("cannot make the WAV file: ") + sf_strerror(nullptr);
    return false;
  }
  const sf_count_t wrote = sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  const bool complete = wrote == static_cast<sf_count_t>(samples.size());
  if (!complete) *error = std::string("cannot make the WAV file: ") + sf_strerror(file);
  if (sf_close(file) != 0 && complete) {
    *error = "cannot finish the WAV file";
    return false;
  }
  if (!complete) return false;
  *bytes = std::move(memory.bytes);
  return true;
}

bool WriteWavFile(const std::string& path, const std::vector<int16_t>& samples, int rate, std::string* error) {
  std::string bytes;
  if (!EncodeWav(samples, rate, &bytes, error)) return false;
  const files::Result r = files::ReplaceFile(path, bytes);
  if (!r.ok()) {
    *error = "audio " + path + " " + r.why;
    return false;
  }
  return true;
}

}  // namespace tess::sim
