// The chunk decoder, fed straight from the input: once with the bytes whole,
// once cut at points the input chooses and taken in data pieces of a size it
// chooses, with a buffer that keeps the unconsumed bytes in front as the
// connection's read buffer does. Both ways must give the same body and end
// the same way, and every step must stay inside the bytes it was given.

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "http/chunk_decoder.hpp"

namespace {

using namespace pier;
using Status = http::ChunkDecoder::Status;

struct Outcome {
  std::string body;
  Status last = Status::needMore;
  bool operator==(const Outcome&) const = default;
};

Outcome decode(std::string_view input, const std::vector<std::size_t>& cuts, std::size_t maxData) {
  http::ChunkDecoder decoder;
  Outcome out;
  std::string buffered;
  std::size_t fed = 0;
  std::size_t nextCut = 0;
  for (;;) {
    http::ChunkDecoder::Step step = decoder.decode(buffered, maxData);
    FUZZ_CHECK(step.consumed <= buffered.size());
    FUZZ_CHECK(step.data.size() <= maxData);
    if (!step.data.empty()) {
      FUZZ_CHECK(step.data.data() >= buffered.data() &&
                 step.data.data() + step.data.size() <= buffered.data() + step.consumed);
    }
    FUZZ_CHECK((step.status == Status::data) == !step.data.empty());
    out.body.append(step.data);
    buffered.erase(0, step.consumed);
    out.last = step.status;
    if (step.status == Status::data) continue;
    if (step.status != Status::needMore || fed == input.size()) break;
    // Like the read buffer: never more than a line's limit held unconsumed.
    FUZZ_CHECK(buffered.size() < http::ChunkDecoder::maxLineLength || decoder.dataRemaining() > 0);
    std::size_t until = nextCut < cuts.size() ? std::max(cuts[nextCut++], fed + 1) : input.size();
    until = std::min(until, input.size());
    buffered.append(input.substr(fed, until - fed));
    fed = until;
  }
  if (out.last == Status::end) FUZZ_CHECK(decoder.finished());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 20000) return 0;
  fuzz::Choices choices(data, size);
  std::uint64_t seed = choices.number(2);
  std::size_t maxData = 1 + choices.below(6000);
  std::string_view bytes = choices.rest();

  Outcome whole = decode(bytes, {}, 1 << 20);
  Outcome pieces = decode(bytes, fuzz::cutPoints(bytes.size(), seed), maxData);
  if (!(whole == pieces)) {
    std::fprintf(stderr, "whole  body %zu bytes, status %d\n", whole.body.size(), static_cast<int>(whole.last));
    std::fprintf(stderr, "pieces body %zu bytes, status %d\n", pieces.body.size(), static_cast<int>(pieces.last));
  }
  FUZZ_CHECK(whole == pieces);
  return 0;
}
