/*
 * Ties each WsError value to a fixed kind and text through one constant table, indexed by the
 * enumerator's number.
 */
#include "websocket/errors.hpp"

#include "websocket/close_status.hpp"

namespace pier::websocket {

namespace {

// Row i is WsError value i.
constexpr net::ErrorDomain::Row wsErrorRows[] = {
    {net::ErrorKind::other, "websocket: close sent"},
    {net::ErrorKind::timeout, "websocket: write timeout"},
    {net::ErrorKind::other, "websocket: read limit exceeded"},
    {net::ErrorKind::other, "websocket: bad write message type"},
    {net::ErrorKind::other, "websocket: invalid control frame"},
    {net::ErrorKind::other, "websocket: close 1006 (abnormal closure): unexpected EOF"},
    {net::ErrorKind::other, "websocket: client sent data before handshake is complete"},
};
// Seven rows for values 0 to 6: a row added without its enumerator stops the build, but the order
// must be kept by hand.
static_assert(std::size(wsErrorRows) == static_cast<std::size_t>(WsError::earlyData) + 1);

constexpr net::ErrorDomain wsErrors{wsErrorRows};

}  // namespace

// The argument's type picks this overload; its value is not looked at.
const net::ErrorDomain& errorDomain(WsError) { return wsErrors; }

net::Error unexpectedEofError() { return net::fixedError(WsError::unexpectedEof, closeAbnormal); }

}  // namespace pier::websocket
