// The state the accept loops share: the spread of connections over the
// loops and the one back-off sequence for temporary failures.

#include "http/accept_loop.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "log/log.hpp"
#include "support/text_match.hpp"

namespace pier::http {
namespace {

TEST(LoopShares, ABurstOnOneLoopSpreadsOverAll) {
  LoopShares shares(4);
  std::vector<int> taken(4);
  // The first loop to wake accepts every connection of a burst.
  for (int i = 0; i < 64; ++i) ++taken[shares.take(0)];
  for (int count : taken) EXPECT_NEAR(count, 16, 1);
}

TEST(LoopShares, ALoopNotAheadKeepsWhatItAccepts) {
  LoopShares shares(2);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(shares.take(1), 1u);
    EXPECT_EQ(shares.take(0), 0u);
  }
}

std::string logged(int descriptor) {
  std::string text(65536, '\0');
  ssize_t length = pread(descriptor, text.data(), text.size(), 0);
  text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return testing::withoutStamps(text);
}

TEST(AcceptBackOff, LoopsFailingTogetherShowOneSequence) {
  char name[] = "/tmp/pier-log-XXXXXX";
  int descriptor = mkstemp(name);
  unlink(name);
  log::setDestination(descriptor);

  AcceptBackOff backOff;
  const net::Error failure = net::Error::other("accept tcp [::]:9000: accept4: too many open files", EMFILE);
  auto first = backOff.failed(failure);
  EXPECT_EQ(backOff.failed(failure), first);  // another loop joins the wait
  std::this_thread::sleep_until(first);
  auto second = backOff.failed(failure);
  EXPECT_GE(second - first, std::chrono::milliseconds(10));
  backOff.succeeded();
  std::this_thread::sleep_until(second);
  backOff.failed(failure);

  log::setDestination(2);
  EXPECT_EQ(logged(descriptor),
            "http: Accept error: accept tcp [::]:9000: accept4: too many open files; retrying in 5ms\n"
            "http: Accept error: accept tcp [::]:9000: accept4: too many open files; retrying in 10ms\n"
            "http: Accept error: accept tcp [::]:9000: accept4: too many open files; retrying in 5ms\n");
  close(descriptor);
}

}  // namespace
}  // namespace pier::http
