// The byte stream a fuzz target draws its choices from. Every read past the
// end yields zeros, so that any input, even an empty one, is a complete case
// and a shorter input is always a simpler one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tess::fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Empty() const { return pos_ >= size_; }
  size_t Remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }

  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() {
    const uint16_t lo = Byte();
    return static_cast<uint16_t>(lo | (static_cast<uint16_t>(Byte()) << 8));
  }
  uint32_t U32() {
    const uint32_t lo = U16();
    return lo | (static_cast<uint32_t>(U16()) << 16);
  }
  int16_t I16() { return static_cast<int16_t>(U16()); }
  bool Bit() { return (Byte() & 1u) != 0; }

  // Up to `n` bytes (fewer at the end of the input).
  std::string Bytes(size_t n) {
    const size_t take = n < Remaining() ? n : Remaining();
    std::string s(reinterpret_cast<const char*>(data_ + pos_), take);
    pos_ += take;
    return s;
  }
  // Everything not read yet.
  std::string Rest() { return Bytes(Remaining()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace tess::fuzz
