// The chunk decoder on byte strings: whole bodies, bodies fed a byte at a
// time, and the failures with their kinds.

#include "http/chunk_decoder.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pier::http {
namespace {

using Status = ChunkDecoder::Status;

// What a run produced: all data joined together, and the status that stopped it.
struct Decoded {
  std::string body;
  Status last = Status::needMore;
};

// Feeds input as a reader would: unconsumed bytes stay in front, `piece`
// new bytes arrive at a time, data is taken `maxData` bytes at a time.
Decoded decodeInPieces(const std::string& input, std::size_t piece, std::size_t maxData) {
  ChunkDecoder decoder;
  Decoded out;
  std::string buffered;
  std::size_t fed = 0;
  for (;;) {
    // The first call sees an empty buffer and must ask for more. The data is appended to the body
    // before the erase, which would otherwise move the bytes if data refers into the buffer.
    ChunkDecoder::Step step = decoder.decode(buffered, maxData);
    out.body.append(step.data);
    buffered.erase(0, step.consumed);
    out.last = step.status;
    // The buffer may still hold data beyond maxData, so it is decoded again before any new bytes
    // are added.
    if (step.status == Status::data) continue;
    // Asking for more after all input was fed means the body was cut short, so needMore is then a
    // final result.
    if (step.status != Status::needMore || fed == input.size()) return out;
    // append stops at the end of input, so a piece larger than the rest is harmless, and fed is
    // capped to match.
    buffered.append(input, fed, piece);
    fed = std::min(input.size(), fed + piece);
  }
}

struct ChunkCase {
  const char* name;
  std::string input;
  std::string body;
  Status last;
};

class ChunkDecoderCases : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkDecoderCases, DecodesWholeAndInPieces) {
  const ChunkCase& c = GetParam();
  // A piece of size + 1 delivers everything at once. Pieces of 1 and 3 split size lines, CRLF
  // pairs and trailers at different places, and a maxData of 2 forces "hello" out in at least
  // three parts.
  for (std::size_t piece : {c.input.size() + 1, std::size_t{1}, std::size_t{3}}) {
    for (std::size_t maxData : {std::size_t{1 << 20}, std::size_t{2}}) {
      Decoded decoded = decodeInPieces(c.input, piece, maxData);
      EXPECT_EQ(decoded.body, c.body) << c.name << ", pieces of " << piece;
      EXPECT_EQ(decoded.last, c.last) << c.name << ", pieces of " << piece;
    }
  }
}

// Sized for the line limit: "1;" plus substr(2) is 2 + 4093 = 4095 bytes before the line feed and
// passes, while "1;" plus substr(1) is 4096 and fails.
const std::string longLine(4095, 'e');

// Data decoded before a failure is still handed out, as in the row where "hello" precedes the bad
// CRLF. The seventeen digits have the value 5 but are refused for their count, and 2^63 is one
// more than a signed 64-bit size can hold.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ChunkDecoderCases,
    ::testing::Values(
        ChunkCase{"two chunks", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world", Status::end},
        ChunkCase{"line feeds alone", "5\nhello\r\n0\n\n", "hello", Status::end},
        ChunkCase{"extensions and blanks after the size", "5 \t;a=b\r\nhello\r\n0;x\r\n\r\n", "hello", Status::end},
        ChunkCase{"trailer lines", "1\r\nx\r\n0\r\nX-One: 1\r\nX-Two: 2\r\n\r\n", "x", Status::end},
        ChunkCase{"upper-case hex", "A\r\n0123456789\r\n0\r\n\r\n", "0123456789", Status::end},
        ChunkCase{"a line just below the limit", "1;" + longLine.substr(2) + "\nx\r\n0\r\n\r\n", "x", Status::end},
        ChunkCase{"the body ends early", "5\r\nhel", "hel", Status::needMore},
        ChunkCase{"no size", "\r\nhello\r\n", "", Status::malformed},
        ChunkCase{"not hexadecimal", "5g\r\nhello\r\n", "", Status::malformed},
        ChunkCase{"a sign", "+5\r\nhello\r\n", "", Status::malformed},
        ChunkCase{"seventeen digits", "00000000000000005\r\nhello\r\n", "", Status::malformed},
        ChunkCase{"a size of 2^63", "8000000000000000\r\n", "", Status::malformed},
        ChunkCase{"data not followed by CRLF", "5\r\nhelloXX0\r\n\r\n", "hello", Status::malformed},
        ChunkCase{"a size line of 4096 bytes", "1;" + longLine.substr(1) + "\nx\r\n0\r\n\r\n", "", Status::lineTooLong},
        ChunkCase{"a trailer line of 4096 bytes", "0\r\n" + std::string(4096, 't') + "\r\n\r\n", "",
                  Status::lineTooLong}));

// A caller may bypass decode for chunk data, provided it reports the bytes with dataTaken. The
// decoder then expects the CRLF that closes the chunk, which is why the next input starts with it.
TEST(ChunkDecoder, DataCanBeTakenFromElsewhere) {
  ChunkDecoder decoder;
  std::string head = "8\r\n";
  ChunkDecoder::Step step = decoder.decode(head, 100);
  EXPECT_EQ(step.status, Status::needMore);
  EXPECT_EQ(step.consumed, head.size());
  EXPECT_EQ(decoder.dataRemaining(), 8);
  decoder.dataTaken(8);  // read straight from the socket by the caller
  EXPECT_EQ(decoder.dataRemaining(), 0);
  step = decoder.decode("\r\n0\r\n\r\n", 100);
  EXPECT_EQ(step.status, Status::end);
  EXPECT_TRUE(decoder.finished());
}

}  // namespace
}  // namespace pier::http
