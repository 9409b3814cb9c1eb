#pragma once

#include "HTTPClientError.h"
#include "HTTPResponse.h"
#include "HttpSession.h"

// The names an earlier version of the chat client used; HttpSession is the
// one blocking HTTP implementation.
namespace HttpExchange {

using Request = HttpSession::Request;
using Reply = HTTPResponse;
using TransportError = HTTPClientError;

inline Reply perform(const Request& request) { return HttpSession::shared().send(request); }

}  // namespace HttpExchange
