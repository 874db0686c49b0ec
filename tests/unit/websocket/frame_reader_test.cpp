/*
 * Exercises the reading half of a server-side WebSocket connection by writing raw client frames
 * into a loopback socket pair and receiving messages from the other end. A test sends its bytes,
 * drives the io_context until the read yields a type and an error, then checks the message buffer
 * and what the server wrote back. That second check matters because reading also writes: pings get
 * pongs, close frames get replies, and protocol faults get a 1002 close. The tables cover faults,
 * early end of stream and size limits, and the last tests pin down how the reader behaves once
 * either side has failed.
 */
#include <gtest/gtest.h>

#include <asio/experimental/as_tuple.hpp>
#include <optional>

#include "unit/websocket/loopback.hpp"
#include "websocket/errors.hpp"

namespace pier::websocket::testing {
namespace {

// The close code goes first as two big-endian bytes, 0x03EA = 3 * 256 + 234 = 1002, and the reason
// text follows it directly.
std::string protocolClose(const std::string& reason) { return serverFrame(closeMessage, bytes({0x03, 0xEA}) + reason); }

// The message buffer is shared by the receives of one test, and each receive replaces what the one
// before it left there.
class FrameReading : public ::testing::Test {
 protected:
  std::pair<int, net::Error> receive() { return pair.receive(message); }

  Loopback pair;
  MessageBuffer message;
};

TEST_F(FrameReading, AnEmptyMaskedTextFrameIsAnEmptyTextMessage) {
  pair.send(ClientFrame{.opcode = textMessage, .payload = ""});
  auto [type, error] = receive();
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(type, textMessage);
  EXPECT_TRUE(message.empty());
}

TEST_F(FrameReading, FragmentsJoinAndAPingBetweenThemIsAnsweredFirst) {
  // The message is "Hel" + "lo, " + "world". "Hel" ends at key position 3, so unmasking has to
  // begin again at position 0 with the next frame's key, or the joined text comes out garbled.
  pair.send(ClientFrame{.opcode = textMessage, .payload = "Hel", .fin = false});
  pair.send(ClientFrame{.opcode = pingMessage, .payload = "are you there"});
  pair.send(ClientFrame{.opcode = continuationFrame, .payload = "lo, ", .fin = false, .key = {9, 8, 7, 6}});
  pair.send(ClientFrame{.opcode = pongMessage, .payload = "unasked"});
  pair.send(ClientFrame{.opcode = continuationFrame, .payload = "world"});
  // A second message behind the first shows that the fragment state was reset by the final "world"
  // frame and that reading did not run on past it.
  pair.send(ClientFrame{.opcode = binaryMessage, .payload = bytes({0, 255, 10})});

  auto [type, error] = receive();
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(type, textMessage);
  EXPECT_EQ(text(message), "Hello, world");
  std::string pong = serverFrame(pongMessage, "are you there");
  // Takes exactly the pong's bytes off the stream, so the empty output checked at the end means
  // that the unasked pong drew no answer.
  EXPECT_EQ(pair.readServer(pong.size()), pong);

  auto [secondType, secondError] = receive();
  ASSERT_FALSE(secondError);
  EXPECT_EQ(secondType, binaryMessage);
  EXPECT_EQ(text(message), bytes({0, 255, 10}));
  EXPECT_EQ(pair.serverOutput(), "");
}

// The header table has every length form; here the payloads behind them
// are collected, past the read buffer and the socket's buffers.
TEST_F(FrameReading, PayloadsOfEveryLengthFormAreCollectedWhole) {
  // The lengths sit on both sides of each change of form: 125 is the last to fit the second header
  // byte, 126 the first to need two more bytes, 65536 the first to need eight. The 5 in eight
  // bytes shows that a longer form than needed is accepted.
  const std::pair<std::size_t, LengthForm> cases[] = {
      {5, LengthForm::eightBytes},   {125, LengthForm::shortest},   {126, LengthForm::shortest},
      {65535, LengthForm::shortest}, {65536, LengthForm::shortest}, {300000, LengthForm::shortest},
  };
  for (auto [length, form] : cases) {
    std::string payload(length, '\0');
    // The factor 13 is odd, so the bytes repeat only every 256 positions, and a piece that is lost
    // or shifted by any other distance changes the content.
    for (std::size_t i = 0; i < length; ++i) payload[i] = static_cast<char>(i * 13 + 1);
    // Sent from a coroutine: a large frame does not fit the socket buffers at once.
    asio::co_spawn(
        pair.io,
        [&, payload, form = form]() -> asio::awaitable<void> {
          // The frame is a local of the coroutine because async_write keeps just a view of it,
          // which must stay valid until the write completes.
          std::string frame = encodeClientFrame({.opcode = binaryMessage, .payload = payload, .form = form});
          // as_tuple hands a write error back as a value instead of throwing. It is not looked at,
          // since a broken write shows up as a failed receive.
          co_await asio::async_write(*pair.client, asio::buffer(frame),
                                     asio::experimental::as_tuple(asio::use_awaitable));
        },
        asio::detached);
    auto [type, error] = receive();
    ASSERT_FALSE(error) << length << ": " << error.message();
    EXPECT_EQ(type, binaryMessage);
    // Compared inside EXPECT_TRUE so that a mismatch prints the length and not hundreds of
    // kilobytes of payload.
    EXPECT_TRUE(text(message) == payload) << length;
  }
}

// The echo's own steps: a one-frame message buffered whole comes from the
// plain step itself; a message that is not (only part of it came, or it is
// in fragments) comes from the rest.
TEST_F(FrameReading, OnlyAOneFrameMessageBufferedWholeIsTakenWithoutTheRest) {
  // The frame has 12 bytes: 2 of header, 4 of key and 6 of payload. Its first 9 therefore hold a
  // complete header but just half the payload.
  const std::string second = encodeClientFrame({.opcode = binaryMessage, .payload = "second"});
  pair.send(encodeClientFrame({.opcode = textMessage, .payload = "zeroth"}) +
            encodeClientFrame({.opcode = textMessage, .payload = "first"}) + second.substr(0, 9));
  // The read for the zeroth message brings the first along.
  ASSERT_FALSE(receive().second);
  ASSERT_EQ(text(message), "zeroth");

  // A step without a valid rest has its result in outcome already. With a valid rest, the result
  // comes from running that task instead.
  WsConnection::ReceiveStep whole = pair.conn->startReceive(message);
  ASSERT_FALSE(whole.rest.valid());
  EXPECT_EQ(whole.outcome.first, textMessage);
  EXPECT_FALSE(whole.outcome.second);
  EXPECT_EQ(text(message), "first");

  WsConnection::ReceiveStep partial = pair.conn->startReceive(message);
  ASSERT_TRUE(partial.rest.valid());
  pair.send(second.substr(9));
  // The rest is a task to be run once, so it is moved out of the step. It picks up after the 3
  // payload bytes that came earlier.
  auto [type, error] = runTask(pair.io, std::move(partial.rest));
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(type, binaryMessage);
  EXPECT_EQ(text(message), "second");

  // Both fragments are sent before the step starts, and joining them is still left to the rest.
  pair.send(ClientFrame{.opcode = textMessage, .payload = "Hel", .fin = false});
  pair.send(ClientFrame{.opcode = continuationFrame, .payload = "lo"});
  WsConnection::ReceiveStep fragments = pair.conn->startReceive(message);
  ASSERT_TRUE(fragments.rest.valid());
  auto [joinedType, joinedError] = runTask(pair.io, std::move(fragments.rest));
  ASSERT_FALSE(joinedError);
  EXPECT_EQ(joinedType, textMessage);
  EXPECT_EQ(text(message), "Hello");
}

TEST_F(FrameReading, BytesAlreadyInTheHandedOverReaderComeFirst) {
  // This test builds its own context and connection because the reader has to be filled before the
  // connection is constructed with it.
  asio::io_context io;
  auto [client, server] = makeTcpPair(io);
  auto reader = std::make_unique<net::BufferedReader>(4096, nullptr);
  // The frame is 2 + 4 + 10 = 16 bytes, so the first 7 end after one payload byte. Unmasking must
  // go on at key position 1 when the data changes from the buffer to the socket.
  std::string frame = encodeClientFrame({.opcode = textMessage, .payload = "early bird"});
  // Half of the frame is already buffered, the rest arrives on the socket.
  ASSERT_TRUE(reader->append(std::span<const char>(frame.data(), 7)));
  WsConnection conn(std::move(server), true, 0, 0, std::move(reader));
  asio::write(client, asio::buffer(frame.substr(7)));
  auto [type, error] = runTask(io, conn.ReceiveMessage(message));
  ASSERT_FALSE(error);
  EXPECT_EQ(text(message), "early bird");
}

// A small frame is read from the reader's doorstep; a long one moves to a
// block, which goes back as soon as the connection waits for the next frame.
TEST_F(FrameReading, WhileWaitingForTheNextFrameTheReaderHoldsNoBlock) {
  // The long payload has to come last: the check after the loop expects the block which that
  // message made the reader take.
  for (std::size_t length : {std::size_t{10}, std::size_t{3000}}) {
    pair.send(ClientFrame{.opcode = binaryMessage, .payload = std::string(length, 'q')});
    auto [type, error] = receive();
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(text(message), std::string(length, 'q'));
  }
  // Delivering a message does not give the block back by itself, so the release seen further down
  // comes from the wait.
  EXPECT_TRUE(pair.conn->inputBuffer().holdsBlock());

  // Stays empty for as long as the read is pending, which tells "still waiting" from "finished
  // with an error".
  std::optional<std::pair<int, net::Error>> next;
  asio::co_spawn(pair.io, pair.conn->ReceiveMessage(message),
                 [&](std::exception_ptr, std::pair<int, net::Error> result) { next = result; });
  // The context stopped when the earlier receives ran out of work, and without restart() poll()
  // would return at once. poll() then runs what is ready without blocking, which takes the read as
  // far as its wait.
  pair.io.restart();
  pair.io.poll();
  ASSERT_FALSE(next);
  EXPECT_FALSE(pair.conn->inputBuffer().holdsBlock());

  pair.send(ClientFrame{.opcode = textMessage, .payload = "after the wait"});
  // The pending read counts as work, so poll() did not stop the context and no second restart() is
  // needed.
  pair.io.run();
  ASSERT_TRUE(next);
  ASSERT_FALSE(next->second);
  EXPECT_EQ(text(message), "after the wait");
}

// One faulty byte sequence and its expected reason. The reason is given without the "websocket: "
// prefix because the same text is checked twice: after that prefix in the error, and bare in the
// close frame.
struct ProtocolErrorCase {
  // Becomes part of the test's name, where gtest accepts only letters, digits and underscores.
  const char* name;
  std::string sent;
  std::string reason;
};

// Splits the code into two big-endian bytes: 1005 becomes 3 and 237, since 3 * 256 + 237 = 1005.
// No check is made, so codes that may not appear on the wire can be sent too.
std::string closeWithCode(int code, const std::string& reason = "") {
  return encodeClientFrame({.opcode = closeMessage, .payload = bytes({code >> 8, code & 0xFF}) + reason});
}

// The reasons themselves are the header parser's table; these are the ways
// a fault reaches the wire: from the first two bytes alone (no extended
// length is waited for), from the message state the reader carries from
// frame to frame, and from a close frame's payload.
std::vector<ProtocolErrorCase> protocolErrorCases() {
  // The first case breaks three rules at once and expects them joined in one reason. The ping is
  // cut after two bytes: 0xFE is the mask bit plus 126, already too long for a control frame. In
  // the UTF-8 case 0xC3 opens a two-byte character that 0x28 cannot continue.
  return {
      {"unmasked_rsv2_opcode_11", encodeClientFrame({.opcode = 11, .payload = "", .masked = false, .rsv = 0x20}),
       "RSV2 set, bad opcode 11, bad MASK"},
      {"ping_of_126", bytes({0x89, 0xFE}), "len > 125 for control"},
      {"continuation_first", encodeClientFrame({.opcode = 0, .payload = "x"}), "continuation after FIN"},
      {"binary_inside_a_message",
       encodeClientFrame({.opcode = 1, .payload = "a", .fin = false}) + encodeClientFrame({.opcode = 2, .payload = ""}),
       "data before FIN"},
      {"close_reason_not_utf8", closeWithCode(1000, bytes({0xC3, 0x28})), "invalid utf8 payload in close frame"},
      {"bad_close_code", closeWithCode(1005), "bad close code 1005"},
  };
}

class ProtocolErrors : public ::testing::TestWithParam<ProtocolErrorCase> {};

// The client's side is left open after sending, so the fault has to be found in the bytes that
// came and cannot be mistaken for an end of stream.
TEST_P(ProtocolErrors, AreAnsweredWith1002AndTheReason) {
  Loopback pair;
  MessageBuffer message;
  pair.send(GetParam().sent);
  auto [type, error] = pair.receive(message);
  EXPECT_EQ(error.message(), "websocket: " + GetParam().reason);
  EXPECT_EQ(pair.serverOutput(), protocolClose(GetParam().reason));
}

// The index is appended to the name, so the case at index 1 runs as "ping_of_1261".
INSTANTIATE_TEST_SUITE_P(Table, ProtocolErrors, ::testing::ValuesIn(protocolErrorCases()),
                         [](const auto& info) { return info.param.name + std::to_string(info.index); });

// Here payload is what the client's close frame carries and reply is the payload of the close
// frame expected back, while code and text describe the error that ends the read.
struct ReceivedCloseCase {
  std::string payload;
  std::string reply;
  int code;
  std::string text;
};

// The reply repeats the two code bytes and drops the reason, so "bye" reaches the caller but not
// the client. An empty payload gets an empty reply, and 1005 is reported locally without being
// sent.
TEST(ReceivedClose, IsAnsweredWithItsCodeOnlyAndEndsTheReadWithItsStatus) {
  // The payload's reading is the close parser's table; here the reply
  // goes out and the write side stays closed.
  const ReceivedCloseCase cases[] = {
      {"", "", 1005, "websocket: close 1005 (no status)"},
      {bytes({0x03, 0xE8}) + "bye", bytes({0x03, 0xE8}), 1000, "websocket: close 1000 (normal): bye"},
      {bytes({0x0F, 0xA0}), bytes({0x0F, 0xA0}), 4000, "websocket: close 4000"},
  };
  for (const ReceivedCloseCase& c : cases) {
    Loopback pair;
    MessageBuffer message;
    pair.send(ClientFrame{.opcode = closeMessage, .payload = c.payload});
    auto [type, error] = pair.receive(message);
    EXPECT_EQ(error.message(), c.text);
    EXPECT_EQ(error.code(), c.code);
    // After the reply, the write side is closed for good.
    EXPECT_TRUE(pair.sendMessage(textMessage, "late").is(WsError::closeSent));
    // Read after the late message was refused, so the exact match also shows that none of its
    // bytes followed the reply.
    EXPECT_EQ(pair.serverOutput(), serverFrame(closeMessage, c.reply));
  }
}

// A stretch of input and a label for failure output. With wholeMessageFirst set, one message must
// be received without error before the failure is expected.
struct EndOfStreamCase {
  const char* where;
  std::string sent;
  bool wholeMessageFirst = false;
};

TEST(EndOfStream, AnywhereIsAnAbnormalClosureAndNothingIsSent) {
  // 300 bytes need the two-byte length, so the header is 2 + 2 + 4 = 8 bytes long. Cuts at 1, 3
  // and 6 fall inside its three parts, and the cut at 100 leaves 92 bytes of payload. The ping's
  // cut at 8 leaves 2 of its 4 payload bytes.
  std::string frame = encodeClientFrame({.opcode = binaryMessage, .payload = std::string(300, 'b')});
  const EndOfStreamCase cases[] = {
      {"before any frame", ""},
      {"between messages", encodeClientFrame({.opcode = textMessage, .payload = "one"}), true},
      {"inside the first header bytes", frame.substr(0, 1)},
      {"inside the extended length", frame.substr(0, 3)},
      {"inside the masking key", frame.substr(0, 6)},
      {"inside the payload", frame.substr(0, 100)},
      {"between fragments", encodeClientFrame({.opcode = textMessage, .payload = "a", .fin = false})},
      {"inside a control payload", encodeClientFrame({.opcode = pingMessage, .payload = "ping"}).substr(0, 8)},
  };
  for (const EndOfStreamCase& c : cases) {
    Loopback pair;
    MessageBuffer message;
    pair.send(c.sent);
    pair.endClientOutput();
    auto [type, error] = pair.receive(message);
    if (c.wholeMessageFirst) {
      ASSERT_FALSE(error) << c.where;  // the whole message came first
      // Assigns through both bindings, so the checks below look at the second receive's result.
      std::tie(type, error) = pair.receive(message);
    }
    EXPECT_TRUE(error.is(WsError::unexpectedEof)) << c.where << ": " << error.message();
    EXPECT_EQ(pair.serverOutput(), "") << c.where;
  }
}

TEST(ReadLimits, LengthsPastTheLargestSignedValueFailWithoutACloseFrame) {
  // The first length is 2^63, one more than a signed 64-bit value can hold. The second is the
  // largest such value and valid alone, but with the byte already received it adds up to 2^63. The
  // four letters "mask" complete the header as its key.
  const EndOfStreamCase cases[] = {
      {"top bit of the 8-byte length", bytes({0x82, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}) + "mask"},
      {"declared lengths add up past the limit",
       encodeClientFrame({.opcode = textMessage, .payload = "a", .fin = false}) +
           bytes({0x80, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}) + "mask"},
  };
  for (const EndOfStreamCase& c : cases) {
    Loopback pair;
    MessageBuffer message;
    pair.send(c.sent);
    auto [type, error] = pair.receive(message);
    EXPECT_TRUE(error.is(WsError::readLimit)) << c.where << ": " << error.message();
    EXPECT_EQ(pair.serverOutput(), "") << c.where;
  }
}

TEST(ReadLimits, AMessageOverMaxMessageSizeGets1009) {
  // One message is too long in a single frame. The other stays within 10 bytes per fragment and
  // goes over with 6 + 6 = 12, so the limit has to count the whole message.
  const std::vector<ClientFrame> cases[] = {
      {ClientFrame{.opcode = textMessage, .payload = "xxxxxxxxxxx"}},
      {ClientFrame{.opcode = binaryMessage, .payload = "123456", .fin = false},
       ClientFrame{.opcode = continuationFrame, .payload = "789012"}},
  };
  for (const auto& frames : cases) {
    Loopback pair;
    pair.conn->maxMessageSize = 10;
    MessageBuffer message;
    for (const ClientFrame& frame : frames) pair.send(frame);
    auto [type, error] = pair.receive(message);
    EXPECT_TRUE(error.is(WsError::readLimit)) << error.message();
    EXPECT_EQ(pair.serverOutput(), serverFrame(closeMessage, bytes({0x03, 0xF1})));
  }
  // The limit is inclusive: exactly 10 bytes still pass.
  Loopback exact;
  exact.conn->maxMessageSize = 10;
  MessageBuffer message;
  exact.send(ClientFrame{.opcode = textMessage, .payload = std::string(10, 'x')});
  EXPECT_FALSE(exact.receive(message).second);
}

TEST(ReadLimits, ALyingLengthAllocatesOnlyForTheBytesThatCame) {
  Loopback pair;
  // The announced length 0x04000000 equals 64 << 20, so the message is just within the limit and
  // is not refused for its size.
  pair.conn->maxMessageSize = 64 << 20;
  MessageBuffer message;
  // Announces 64 MiB, sends 1000 bytes of it, and goes away.
  pair.send(bytes({0x82, 0xFF, 0, 0, 0, 0, 0x04, 0, 0, 0}) + "mask" + std::string(1000, 'L'));
  pair.endClientOutput();
  auto [type, error] = pair.receive(message);
  EXPECT_TRUE(error.is(WsError::unexpectedEof));
  // The buffer has to grow with the bytes that arrive. Reserving the announced length up front
  // would push the capacity to 64 MiB.
  EXPECT_LE(message.capacity(), MessageBuffer::initialGrowth);
}

TEST(FirstFailure, IsReturnedAgainWithoutReadingOrSendingAnything) {
  Loopback pair;
  MessageBuffer message;
  pair.send(ClientFrame{.opcode = textMessage, .payload = "x", .masked = false});
  pair.send(ClientFrame{.opcode = textMessage, .payload = "fine"});
  auto [type, first] = pair.receive(message);
  ASSERT_EQ(first.message(), "websocket: bad MASK");
  // Noted between the two receives: if the second one read or consumed anything, this size would
  // change.
  std::size_t buffered = pair.conn->inputBuffer().size();
  auto [againType, again] = pair.receive(message);
  EXPECT_TRUE(again.sameAs(first));
  EXPECT_TRUE(pair.conn->readFailure().sameAs(first));
  EXPECT_EQ(pair.conn->inputBuffer().size(), buffered);
  EXPECT_EQ(pair.serverOutput(), protocolClose("bad MASK"));
}

TEST(FirstFailure, AProtocolErrorAfterACloseWasSentReportsCloseSent) {
  Loopback pair;
  MessageBuffer message;
  ASSERT_FALSE(runTask(
      pair.io, pair.conn->SendControl(closeMessage, std::string(), net::Clock::now() + std::chrono::seconds(1))));
  // The unmasked frame calls for a 1002 close, but the write side was closed by the frame before.
  // The read therefore ends with closeSent in place of "bad MASK".
  pair.send(ClientFrame{.opcode = textMessage, .payload = "x", .masked = false});
  auto [type, error] = pair.receive(message);
  EXPECT_TRUE(error.is(WsError::closeSent));
}

TEST(Pings, AFailedPongNeverEndsTheRead) {
  // The write side is closed (a close frame went out), then broken (a socket failure).
  for (bool socketFailure : {false, true}) {
    Loopback pair;
    MessageBuffer message;
    if (socketFailure) {
      // No write has been tried yet, so the pong is the first to hit the closed socket, and its
      // failure becomes the connection's kept write failure.
      pair.conn->tcpConnection().closeWrite();
    } else {
      ASSERT_FALSE(pair.sendMessage(closeMessage, ""));
    }
    pair.send(ClientFrame{.opcode = pingMessage, .payload = "p"});
    pair.send(ClientFrame{.opcode = textMessage, .payload = "still here"});
    auto [type, error] = pair.receive(message);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(text(message), "still here");
    if (socketFailure) {
      EXPECT_TRUE(pair.conn->writeFailure().isNetwork());
      // The read went on, but the failure was not lost: later writes return the one the pong ran
      // into.
      EXPECT_TRUE(pair.sendMessage(textMessage, "x").sameAs(pair.conn->writeFailure()));
    }
  }
}

TEST(Pings, AHandlerErrorOtherThanTheIgnoredKindsEndsTheRead) {
  Loopback pair;
  MessageBuffer message;
  net::Error refusal = net::Error::other("no pings here");
  // This handler sends no pong, and its error is neither closeSent nor a network error, the two
  // kinds that the test above shows being passed over.
  pair.conn->onPing = [&](WsConnection&, std::span<const char>) -> asio::awaitable<net::Error> { co_return refusal; };
  pair.send(ClientFrame{.opcode = pingMessage, .payload = "p"});
  auto [type, error] = pair.receive(message);
  EXPECT_TRUE(error.sameAs(refusal));
}

TEST(Unmasking, APayloadReadInManyPiecesMatches) {
  Loopback pair;
  MessageBuffer message;
  std::string payload(3 << 20, '\0');
  // Takes bits 13 to 20 of the product. As the factor is odd, the pattern repeats only every 2^21
  // positions, so a misplaced piece cannot go unnoticed as it might with a short pattern.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::string frame = encodeClientFrame({.opcode = binaryMessage, .payload = payload, .key = {0xDE, 0xAD, 0xBE, 0xEF}});
  asio::co_spawn(
      pair.io,
      [&]() -> asio::awaitable<void> {
        // Odd-sized pieces with pauses, so reads end at every key position.
        asio::steady_timer pause(pair.io);
        // The header is 14 bytes long, so pieces of 7 end at payload offsets 0, 7, 14 and 21,
        // which are key positions 0, 3, 2 and 1. From 5005 on, large pieces keep the test quick,
        // and the last one is cut to what is left.
        for (std::size_t at = 0; at < frame.size();) {
          std::size_t piece = std::min<std::size_t>(frame.size() - at, at < 5000 ? 7 : 99991);
          co_await asio::async_write(*pair.client, asio::buffer(frame.data() + at, piece),
                                     asio::experimental::as_tuple(asio::use_awaitable));
          at += piece;
          // The short pause gives the reader time to take a small piece before the next one joins
          // it in the socket buffer.
          pause.expires_after(std::chrono::microseconds(at < 5000 ? 50 : 0));
          co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        }
      },
      asio::detached);
  auto [type, error] = pair.receive(message);
  ASSERT_FALSE(error);
  EXPECT_TRUE(text(message) == payload);
}

}  // namespace
}  // namespace pier::websocket::testing
