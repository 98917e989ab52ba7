// A handler that takes over the connection of its request (a websocket
// upgrade): the listener hands it the stream instead of writing an answer.
#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <memory>

namespace brelvox::web {

class Context;

class ConnectionTaker {
 public:
  virtual ~ConnectionTaker() = default;
  // On the connection's strand; the stream is the taker's from now on.
  virtual void Take(boost::beast::tcp_stream stream, std::shared_ptr<Context> context) = 0;
  virtual void Take(boost::beast::ssl_stream<boost::beast::tcp_stream> stream, std::shared_ptr<Context> context) = 0;
};

}  // namespace brelvox::web
