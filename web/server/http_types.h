// The request and answer types every layer of the web server works on.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace brelvox::web {

namespace http = boost::beast::http;

// A request as read whole (head and body within their limits).
using Request = http::request<http::string_body>;
// An answer built whole before it is written.
using Response = http::response<http::string_body>;

}  // namespace brelvox::web
