/*
 * Builds the faults that end reading and derives from closeCode and reason what the peer is sent
 * and what the reader's caller gets.
 */
#include "websocket/frame_fault.hpp"

#include "websocket/close_status.hpp"
#include "websocket/errors.hpp"
#include "websocket/frame_header.hpp"

namespace pier::websocket {

FrameFault FrameFault::protocol(std::string reason) { return {closeProtocolError, std::move(reason)}; }

FrameFault FrameFault::tooBig() { return {closeMessageTooBig, {}}; }

std::string FrameFault::closeFramePayload() const {
  std::string payload = closePayload(closeCode, reason);
  // The two-byte code counts towards the 125, leaving at most 123 bytes of reason.
  if (payload.size() > maxControlPayload) payload.resize(maxControlPayload);
  return payload;
}

net::Error FrameFault::error() const {
  if (closeCode == closeProtocolError) return net::Error::other("websocket: " + reason);
  // Codes 1009 and 0 both end here.
  return readLimitError();
}

}  // namespace pier::websocket
