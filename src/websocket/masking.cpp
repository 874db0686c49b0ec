#include "websocket/masking.hpp"

#include <cstdint>
#include <cstring>

namespace pier::websocket {

namespace {

// Sixteen bytes XORed in one step: the compiler's vector extension gives
// SSE2 on x86-64 and NEON on arm64, so that a large payload costs a few
// instructions per sixteen bytes. Four words of four bytes each, every word
// XORed with the whole key.
using Lane = std::uint32_t __attribute__((vector_size(16)));
constexpr std::size_t laneSize = sizeof(Lane);
// Lanes per step of the main loop: independent XORs keep the pipeline full.
constexpr std::size_t lanesPerStep = 4;

void xorLane(char* at, const Lane& key) {
  Lane lane;
  std::memcpy(&lane, at, laneSize);
  lane ^= key;
  std::memcpy(at, &lane, laneSize);
}

}  // namespace

std::size_t unmask(std::span<char> bytes, const MaskKey& key, std::size_t offset) {
  char* data = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t done = 0;
  if (size >= laneSize) {
    // The key rotated to the current position, as bytes in memory order, in
    // every word of a lane. A lane is a whole number of key lengths, so the
    // position stays put.
    const std::uint8_t rotated[4] = {key[offset & 3], key[(offset + 1) & 3], key[(offset + 2) & 3],
                                     key[(offset + 3) & 3]};
    std::uint32_t keyWord;
    std::memcpy(&keyWord, rotated, sizeof keyWord);
    const Lane keyLane = {keyWord, keyWord, keyWord, keyWord};
    for (; done + lanesPerStep * laneSize <= size; done += lanesPerStep * laneSize) {
      for (std::size_t lane = 0; lane < lanesPerStep; ++lane) xorLane(data + done + lane * laneSize, keyLane);
    }
    for (; done + laneSize <= size; done += laneSize) xorLane(data + done, keyLane);
  }
  for (; done < size; ++done) {
    data[done] = static_cast<char>(data[done] ^ key[offset & 3]);
    ++offset;
  }
  return offset & 3;
}

}  // namespace pier::websocket
