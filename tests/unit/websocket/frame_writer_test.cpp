/*
 * Checks what a server-side WebSocket connection puts on the wire when it sends messages and
 * control frames. Tests send through a loopback pair and compare the client's bytes with complete
 * expected frames, so stray or missing bytes show up as well. Payloads too big for the socket need
 * the client to read while the send is running, which is why some tests set up that read first.
 * The later tests cover the write side's state: refused arguments leave it usable, while a close
 * frame or a socket failure ends it for good.
 */
#include <gtest/gtest.h>

#include "unit/websocket/loopback.hpp"
#include "websocket/errors.hpp"

namespace pier::websocket::testing {
namespace {

using namespace std::chrono_literals;

// Each test gets a new pair, since a close frame or a socket failure in one would make the writes
// of the next fail.
class FrameWriting : public ::testing::Test {
 protected:
  Loopback pair;
};

TEST_F(FrameWriting, EveryMessageIsOneUnmaskedFinFrameInTheShortestForm) {
  const std::pair<int, std::size_t> cases[] = {
      {textMessage, 0},      {binaryMessage, 125},   {binaryMessage, 126},   {textMessage, 4096},
      {binaryMessage, 4097}, {binaryMessage, 65535}, {binaryMessage, 65536},
  };
  // The stream is compared once at the end, so the order of the frames and the absence of extra
  // bytes between them are checked too.
  std::string expected;
  for (auto [type, length] : cases) {
    std::string payload(length, '\0');
    for (std::size_t i = 0; i < length; ++i) payload[i] = static_cast<char>(i * 7);
    ASSERT_FALSE(pair.sendMessage(type, payload)) << length;
    expected += serverFrame(type, payload);
  }
  EXPECT_EQ(pair.serverOutput(), expected);
}

TEST_F(FrameWriting, HeaderEndsRightWhereTheCopiedPayloadBegins) {
  // The three header sizes, 2, 4 and 10 bytes, with their lengths in big-endian order: 200 is
  // 0x00C8 and 70000 is 0x011170.
  const std::pair<std::size_t, std::string> cases[] = {
      {5, bytes({0x81, 0x05})},
      {200, bytes({0x81, 0x7E, 0x00, 0xC8})},
      {70000, bytes({0x81, 0x7F, 0, 0, 0, 0, 0, 0x01, 0x11, 0x70})},
  };
  for (const auto& [length, header] : cases) {
    std::string payload(length, 'z');
    ASSERT_FALSE(pair.sendMessage(textMessage, payload));
    // Looks into the output buffer after the send, which works because the frame's bytes stay
    // there until another write builds over them.
    const char* room = pair.conn->outputBuffer().data();
    // The payload has a fixed place and the header is set against it from the left: the 4-byte
    // header for 200 starts at headerRoom - 4. headerRoom must therefore be at least 10, the
    // longest header here.
    EXPECT_EQ(std::string(room + WsConnection::headerRoom - header.size(), header.size()), header);
    EXPECT_EQ(room[WsConnection::headerRoom], 'z');
    // Takes the frame off the socket so that the next round starts with nothing unread.
    pair.readServer(header.size() + length);
  }
}

// The echo's own steps: a message that the socket takes at once is sent by
// the plain step; one that fills the socket goes on in the rest.
TEST_F(FrameWriting, OnlyAMessageThatDoesNotFitTheSocketGoesOnInTheRest) {
  const std::string small = "at once";
  WsConnection::SendStep first = pair.conn->startSend(textMessage, small);
  EXPECT_FALSE(first.rest.valid());
  EXPECT_FALSE(first.outcome);

  const std::string large(8 << 20, 'L');
  WsConnection::SendStep second = pair.conn->startSend(binaryMessage, large);
  // A valid rest means that outcome is not the result yet; it comes from running the rest.
  ASSERT_TRUE(second.rest.valid());
  const std::string expected = serverFrame(textMessage, small) + serverFrame(binaryMessage, large);
  std::string received(expected.size(), '\0');
  // The client's read has to be started before the rest is run, because the rest cannot finish
  // until the client makes room in the socket.
  pair.readServerMeanwhile(received);
  EXPECT_FALSE(runTask(pair.io, std::move(second.rest)));
  EXPECT_TRUE(received == expected);
}

TEST_F(FrameWriting, AMessageFarLargerThanTheBufferIsStillOneFrame) {
  std::string payload(10'000'000, '\0');
  // 251 is a prime, so the pattern does not line up with power-of-two chunk sizes, and a repeated
  // or swapped chunk changes the content.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i % 251);
  std::string received(10 + payload.size(), '\0');
  pair.readServerMeanwhile(received);
  ASSERT_FALSE(pair.sendMessage(textMessage, payload));
  // The send may finish when its last bytes are in the socket buffers, before the client has read
  // them. The context is started again to let that read complete.
  pair.io.restart();
  pair.io.run();
  // 10,000,000 is 0x989680, written as an eight-byte length. A second header further on would
  // break the payload comparison.
  EXPECT_EQ(received.substr(0, 10), bytes({0x81, 0x7F, 0, 0, 0, 0, 0x00, 0x98, 0x96, 0x80}));
  EXPECT_TRUE(received.substr(10) == payload);
}

TEST_F(FrameWriting, MessagesSentWhileAnotherHoldsTheOutputEachGoOutWholeInTurn) {
  // The first message fills the socket buffers and holds the output until
  // the client reads; the other two wait for it, and each builds its frame
  // in the output buffer only once the output is its own, so neither is
  // overwritten by the other while it waits.
  std::string first(16 << 20, '\0');
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<char>(i % 253);
  // Both waiting messages are 14 bytes long, so if one overwrote the other the sizes would still
  // match and just the content would tell.
  const std::string second = "second message";
  const std::string third = "third message.";
  net::Error results[3];
  // The sends are spawned in the order in which their frames are expected, with the large one
  // first so that it holds the output when the others start.
  asio::co_spawn(pair.io, pair.conn->SendMessage(binaryMessage, first),
                 [&](std::exception_ptr, net::Error e) { results[0] = e; });
  asio::co_spawn(pair.io, pair.conn->SendMessage(textMessage, second),
                 [&](std::exception_ptr, net::Error e) { results[1] = e; });
  asio::co_spawn(pair.io, pair.conn->SendMessage(textMessage, third),
                 [&](std::exception_ptr, net::Error e) { results[2] = e; });
  const std::string expected =
      serverFrame(binaryMessage, first) + serverFrame(textMessage, second) + serverFrame(textMessage, third);
  std::string received(expected.size(), '\0');
  pair.readServerMeanwhile(received);
  pair.io.run();
  for (const net::Error& result : results) EXPECT_FALSE(result);
  EXPECT_TRUE(received == expected);
}

TEST_F(FrameWriting, RefusedArgumentsWriteNothingAndLeaveTheWriteSideAlone) {
  std::string longControl(126, 'c');
  auto soon = net::Clock::now() + 1s;
  // The sends run while this table is being filled, before any check. 3 is no message type and 0
  // marks a continuation, which a caller may not send. A ping through sendMessage is refused for
  // its 126 bytes, not its type, while SendControl refuses a text frame of any length.
  const std::pair<net::Error, const char*> cases[] = {
      {pair.sendMessage(3, "x"), "websocket: bad write message type"},
      {pair.sendMessage(0, "x"), "websocket: bad write message type"},
      {pair.sendMessage(pingMessage, longControl), "websocket: invalid control frame"},
      {runTask(pair.io, pair.conn->SendControl(textMessage, std::string("x"), soon)),
       "websocket: bad write message type"},
      {runTask(pair.io, pair.conn->SendControl(pingMessage, longControl, soon)), "websocket: invalid control frame"},
      {runTask(pair.io, pair.conn->SendControl(pingMessage, std::string("x"), net::Clock::now() - 1ms)),
       "websocket: write timeout"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
  // None of the refusals is kept as the write side's failure, not even the timeout, so later
  // writes would still go out.
  EXPECT_FALSE(pair.conn->writeFailure());
  EXPECT_EQ(pair.serverOutput(), "");
}

TEST_F(FrameWriting, ControlFramesGoOutWholeAndAnyTypeOfMessageIsAccepted) {
  // The default deadline {} is not taken for one in the past, unlike the expired deadline that is
  // refused with a timeout above.
  ASSERT_FALSE(runTask(pair.io, pair.conn->SendControl(pingMessage, std::string("hi"), {})));
  ASSERT_FALSE(runTask(pair.io, pair.conn->SendControl(pongMessage, std::string(125, 'p'), net::Clock::now() + 1s)));
  ASSERT_FALSE(pair.sendMessage(pongMessage, "m"));
  // An empty message straight from a buffer that never held anything.
  ASSERT_FALSE(runTask(pair.io, pair.conn->SendMessage(textMessage, MessageBuffer().bytes())));
  ASSERT_FALSE(runTask(pair.io, pair.conn->SendControl(pongMessage, MessageBuffer().bytes(), {})));
  EXPECT_EQ(pair.serverOutput(), serverFrame(pingMessage, "hi") + serverFrame(pongMessage, std::string(125, 'p')) +
                                     serverFrame(pongMessage, "m") + serverFrame(textMessage, "") +
                                     serverFrame(pongMessage, ""));
}

TEST_F(FrameWriting, AfterACloseFrameEveryWriteFailsWithCloseSent) {
  ASSERT_FALSE(runTask(pair.io, pair.conn->SendControl(closeMessage, bytes({0x03, 0xE8}), net::Clock::now() + 1s)));
  net::Error message = pair.sendMessage(textMessage, "late");
  net::Error control = runTask(pair.io, pair.conn->SendControl(pingMessage, std::string(), net::Clock::now() + 1s));
  EXPECT_EQ(message.message(), "websocket: close sent");
  EXPECT_TRUE(message.is(WsError::closeSent));
  EXPECT_TRUE(control.is(WsError::closeSent));
  // A close through SendMessage counts as well.
  Loopback other;
  ASSERT_FALSE(other.sendMessage(closeMessage, ""));
  EXPECT_TRUE(other.sendMessage(binaryMessage, "x").is(WsError::closeSent));
  // The close frame is the whole output, so the two refused writes left nothing on the wire.
  EXPECT_EQ(pair.serverOutput(), serverFrame(closeMessage, bytes({0x03, 0xE8})));
}

TEST_F(FrameWriting, TheFirstSocketFailureIsKeptAndReturnedByEveryLaterWrite) {
  pair.conn->tcpConnection().closeWrite();
  net::Error first = pair.sendMessage(textMessage, "a");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first.isNetwork());
  // The client's port differs from run to run, so the text is checked just up to the address.
  EXPECT_NE(first.message().find("write tcp 127.0.0.1:"), std::string::npos) << first.message();
  EXPECT_TRUE(pair.conn->writeFailure().sameAs(first));
  EXPECT_TRUE(pair.sendMessage(binaryMessage, "b").sameAs(first));
  EXPECT_TRUE(
      runTask(pair.io, pair.conn->SendControl(closeMessage, std::string(), net::Clock::now() + 1s)).sameAs(first));
  // The two directions keep separate failures: a broken write side leaves reading open.
  EXPECT_FALSE(pair.conn->readFailure());
}

TEST_F(FrameWriting, SendControlGivesUpWhenADataFrameHoldsTheOutputPastItsDeadline) {
  // The client never reads, so this write blocks once the socket buffers are full.
  std::string huge(64 << 20, 'h');
  net::Error dataResult;
  // Spawned before the ping, so the data frame already holds the output when SendControl asks for
  // it.
  asio::co_spawn(pair.io, pair.conn->SendMessage(binaryMessage, huge),
                 [&](std::exception_ptr, net::Error e) { dataResult = e; });
  net::Error controlResult;
  auto start = net::Clock::now();
  const std::string ping = "p";
  asio::co_spawn(pair.io, pair.conn->SendControl(pingMessage, ping, start + 100ms),
                 [&](std::exception_ptr, net::Error e) {
                   controlResult = e;
                   // Without this the data write would stay blocked, as nobody reads, and run()
                   // below would not return.
                   pair.conn->CloseConnection();  // ends the stuck data write
                 });
  pair.io.run();
  EXPECT_EQ(controlResult.message(), "websocket: write timeout");
  // Rules out an early refusal: SendControl has to wait for the output until its deadline has
  // passed.
  EXPECT_GE(net::Clock::now() - start, 100ms);
  EXPECT_TRUE(dataResult.isNetwork());
  // The timeout did not count as the write side's failure; the data write's did.
  EXPECT_TRUE(pair.conn->writeFailure().sameAs(dataResult));
}

TEST_F(FrameWriting, CloseConnectionSendsNoCloseFrame) {
  EXPECT_FALSE(pair.conn->CloseConnection());
  EXPECT_EQ(pair.serverOutput(), "");
  // Closing on purpose is not recorded as a failure. In the test above, the kept failure came from
  // the data write that was still under way.
  EXPECT_FALSE(pair.conn->writeFailure());
}

}  // namespace
}  // namespace pier::websocket::testing
