/*
 * Keeps the kinds and texts of the HTTP errors in one constant table and gives access to it as an
 * error domain.
 */
#include "http/errors.hpp"

namespace pier::http {

namespace {

using net::ErrorKind;

// Rows in the order of HttpError.
constexpr net::ErrorDomain::Row httpErrorRows[] = {
    {ErrorKind::other, "http: connection has been hijacked"},
    {ErrorKind::other, "http: request method or response status code does not allow body"},
    {ErrorKind::other, "http: wrote more than the declared Content-Length"},
    {ErrorKind::other, "unexpected EOF"},
    {ErrorKind::other, "malformed chunked encoding"},
    {ErrorKind::other, "http: chunk line too long"},
};
constexpr net::ErrorDomain httpErrors{httpErrorRows};

}  // namespace

// The argument's type alone picks this overload; its value is not used.
const net::ErrorDomain& errorDomain(HttpError) { return httpErrors; }

}  // namespace pier::http
