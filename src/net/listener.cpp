/*
 * Opens a listening TCP socket, takes waiting connections from it one per call, and sorts accept's
 * errno values into passing and lasting ones. A successful open comes first: it sets descriptor_,
 * which the other calls work on, and addressText_, which their failure texts quote. Failures are
 * returned as Error values with errno as the code, and a failed open leaves no descriptor behind.
 */
#include "net/listener.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace pier::net {

Listener::~Listener() { close(); }

void Listener::close() {
  if (descriptor_ >= 0) ::close(descriptor_);
  // The -1 makes a second close do nothing, such as the destructor's after an explicit one.
  descriptor_ = -1;
}

Error Listener::open(const std::string& address) {
  // ":9000" gives "9000"; without a colon, npos + 1 wraps to 0 and the whole text is taken.
  std::string portText = address.substr(address.rfind(':') + 1);
  port_ = std::atoi(portText.c_str());
  auto fail = [&](const char* systemCall) {
    // Saved first, because close() may overwrite errno.
    int failed = errno;
    close();
    return Error(ErrorKind::network, "listen tcp " + address + ": " + systemCall + ": " + osErrorText(failed), failed);
  };
  descriptor_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (descriptor_ < 0) return fail("socket");
  int off = 0, on = 1;
  // Both options have to be in place before bind, which acts on them.
  if (::setsockopt(descriptor_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) return fail("setsockopt");
  if (::setsockopt(descriptor_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return fail("setsockopt");
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_addr = in6addr_any;
  any.sin6_port = htons(static_cast<uint16_t>(port_));
  if (::bind(descriptor_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return fail("bind");
  if (::listen(descriptor_, SOMAXCONN) != 0) return fail("listen");
  // For port 0 the kernel picks a free port at bind, so the real number is read back.
  if (port_ == 0) {
    socklen_t length = sizeof any;
    ::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&any), &length);
    port_ = ntohs(any.sin6_port);
  }
  addressText_ = "[::]:" + std::to_string(port_);
  return Error();
}

Error Listener::setConnectionOptions() {
  int on = 1, keepAliveSeconds = 15;
  // The chain stops at the first call that fails; options set before it stay set.
  bool ok = ::setsockopt(descriptor_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 &&
            ::setsockopt(descriptor_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
            ::setsockopt(descriptor_, IPPROTO_TCP, TCP_KEEPIDLE, &keepAliveSeconds, sizeof keepAliveSeconds) == 0 &&
            ::setsockopt(descriptor_, IPPROTO_TCP, TCP_KEEPINTVL, &keepAliveSeconds, sizeof keepAliveSeconds) == 0;
  if (ok) return Error();
  return Error(ErrorKind::network, "set tcp " + addressText_ + ": setsockopt: " + lowerOsErrorText(errno), errno);
}

std::pair<Listener::Accepted, Error> Listener::accept() const {
  for (;;) {
    Accepted accepted;
    socklen_t length = sizeof accepted.peer;
    accepted.descriptor =
        ::accept4(descriptor_, reinterpret_cast<sockaddr*>(&accepted.peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (accepted.descriptor >= 0) return {accepted, Error()};
    int failed = errno;
    if (failed == EAGAIN || failed == EWOULDBLOCK) return {Accepted{}, Error()};
    // A connection that was reset while it waited in the queue is simply gone.
    if (failed == ECONNABORTED || failed == EPROTO) continue;
    return {Accepted{},
            Error(ErrorKind::network, "accept tcp " + addressText_ + ": accept4: " + lowerOsErrorText(failed), failed)};
  }
}

bool isTemporaryAcceptFailure(int errnoValue) {
  switch (errnoValue) {
    // accept() returns EINTR as a failure instead of retrying, so callers meet it here.
    case EINTR:
    case EAGAIN:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

}  // namespace pier::net
