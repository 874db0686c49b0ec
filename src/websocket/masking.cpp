#include "websocket/masking.hpp"

#include <cstring>

namespace pier::websocket {

std::size_t unmask(std::span<char> bytes, const MaskKey& key, std::size_t offset) {
  char* data = bytes.data();
  std::size_t size = bytes.size();
  std::size_t done = 0;
  if (size >= 2 * sizeof(std::uint64_t)) {
    // Eight bytes at a time with the key rotated to the current position.
    // A step of 8 is a whole number of key lengths, so the position stays put.
    std::uint8_t rotated[sizeof(std::uint64_t)];
    for (std::size_t i = 0; i < sizeof rotated; ++i) rotated[i] = key[(offset + i) & 3];
    std::uint64_t keyWord;
    std::memcpy(&keyWord, rotated, sizeof keyWord);
    for (; done + sizeof keyWord <= size; done += sizeof keyWord) {
      std::uint64_t word;
      std::memcpy(&word, data + done, sizeof word);
      word ^= keyWord;
      std::memcpy(data + done, &word, sizeof word);
    }
  }
  for (; done < size; ++done) {
    data[done] = static_cast<char>(data[done] ^ key[offset & 3]);
    ++offset;
  }
  return offset & 3;
}

}  // namespace pier::websocket
