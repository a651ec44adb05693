// The virtual receiver's sound as a WAV file (mono, signed 16 bit), made in
// memory and written by the project's safe file rules (platform/files.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tess::sim {

// The WAV file's bytes for `samples` at `rate`; false with *error when the
// sound file library refuses.
bool EncodeWav(const std::vector<int16_t>& samples, int rate, std::string* bytes, std::string* error);

// Encodes and replaces `path` with the file; false with a one-line *error.
bool WriteWavFile(const std::string& path, const std::vector<int16_t>& samples, int rate, std::string* error);

}  // namespace tess::sim
