#pragma once
// The one listening socket: dual-stack (IPv4 and IPv6), every interface,
// address reuse on, non-blocking. Every event loop accepts from it.

#include <netinet/in.h>

#include <string>
#include <utility>

#include "net/error.hpp"

namespace pier::net {

class Listener {
 public:
  Listener() = default;
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // address is ":port"; the failure reads "listen tcp :9000: bind: <os text>".
  Error open(const std::string& address);
  // Accepted sockets inherit these from the listener, which spares every
  // connection its own calls: no delay, keep-alive every 15 s after 15 s idle.
  Error setConnectionOptions();

  struct Accepted {
    int descriptor = -1;
    sockaddr_in6 peer{};  // the listener is IPv6: IPv4 peers come v4-mapped
  };
  // The accepted descriptor (non-blocking, close-on-exec) with its peer's
  // address, or a failure "accept tcp [::]:9000: accept4: <os text>"
  // carrying errno as its code. With no connection waiting the descriptor
  // is -1 and there is no failure. Safe to call from several threads.
  std::pair<Accepted, Error> accept() const;
  int descriptor() const { return descriptor_; }
  int port() const { return port_; }
  void close();

 private:
  int descriptor_ = -1;
  int port_ = 0;
  std::string addressText_;
};

// Failures of accept that go away by themselves: wait and try again.
bool isTemporaryAcceptFailure(int errnoValue);

}  // namespace pier::net
