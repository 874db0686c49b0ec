#include "echo/echo_endpoint.hpp"
#include "echo/same_origin.hpp"

namespace pier::echo {

// No handshake deadline, the HTTP service's own buffers taken over, and only
// same-origin pages let in.
const websocket::UpgradeConfig upgrader{
    .handshakeTimeout = std::chrono::nanoseconds(0),
    .readBufferSize = 0,
    .writeBufferSize = 0,
    .errorWriter = nullptr,
    .originCheck = isSameOrigin,
};

}  // namespace pier::echo
