// The route table and the request pipeline: exact paths and "/*any" tails,
// final-slash redirects, layers run around every handler.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/server/http_types.h"
#include "web/server/text_view.h"

namespace brelvox::web {


class CookieStore;
class ConnectionTaker;
namespace auth {
class LoginSession;
}

// One request on its way through the pipeline.
class Context {
 public:
  Request request;
  Response response;
  std::string path;   // the target's path, without the query
  std::string query;  // the target after '?', without it
  std::string tail;   // what an "/*any" route matched, with its leading '/'
  boost::asio::ip::address peer;
  // The port on which the connection was accepted.
  std::optional<uint16_t> local_port;
  bool tls = false;
  // The handler sent its answer in pieces as it went; the cache layer leaves
  // such answers alone.
  bool flushed = false;
  // The server's signed-cookie store, set by the session step of the pipeline.
  const CookieStore* cookies = nullptr;
  // The request's cookie session, set by the session step.
  std::shared_ptr<auth::LoginSession> session;
  // Who sends the request, set by the authentication layer: the logged-in
  // user's name, "" for a visitor; none ahead of that layer (no rights).
  std::optional<std::string> requester;
  // A JSON API request without a user while Digest is accepted: a refusal
  // of it carries a Digest challenge.
  bool digest_anonymous = false;
  // Set by a handler that takes the connection over: the listener hands it
  // the stream in place of writing the answer.
  std::shared_ptr<ConnectionTaker> upgrade;
  // Set by the listener as it hands the stream over: while the taker keeps
  // the context, the stream still counts as one of its client's connections.
  std::shared_ptr<void> connection_slot;

  // Answers with a plain text ("text/plain; charset=utf-8").
  void PlainText(http::status status, std::string_view text);

  // For a handler that answers later: the pipeline waits until the returned
  // function is called (from any thread, once).
  std::function<void()> Defer();
  bool Deferred() const { return deferred_; }
  // The executor of the connection, for timers of deferred handlers.
  boost::asio::any_io_executor Executor() const { return executor_; }

 private:
  friend class Router;
  friend class Pipeline;
  boost::asio::any_io_executor executor_;
  std::function<std::function<void()>()> make_resume_;
  bool deferred_ = false;
};

// A layer of the pipeline. `before` runs ahead of the handler and returns
// false when it answered itself (the pipeline ends there); `after` runs on the
// answer, in reverse order, for the layers whose `before` ran.
struct Layer {
  std::function<bool(Context&)> before;
  std::function<void(Context&)> after;
};

using Handler = std::function<void(Context&)>;

class Router {
 public:
  // A layer for the routes added from now on and for a not-found answer set
  // from now on.
  void Use(Layer layer);
  // An empty method matches every method. A path ending in "/*any" matches
  // every path below it.
  void Add(std::string method, const std::string& path, Handler handler);
  void Get(const std::string& path, Handler handler) { Add("GET", path, std::move(handler)); }
  void Any(const std::string& path, Handler handler) { Add("", path, std::move(handler)); }
  void SetNotFound(Handler handler);

  // Splits the target into path and query, picks the route (or the
  // not-found answer, or a redirect to the other final-slash form), runs the
  // pipeline and calls `done` when the answer is complete (perhaps on
  // another thread, through the context's executor).
  void Dispatch(std::shared_ptr<Context> context, boost::asio::any_io_executor executor,
                std::function<void(std::shared_ptr<Context>)> done) const;

 private:
  struct Route {
    std::string method;
    Handler handler;
    std::shared_ptr<const std::vector<Layer>> layers;
  };
  const Route* Find(std::string_view method, std::string_view path, std::string* tail) const;

  std::vector<Layer> layers_;
  std::shared_ptr<const std::vector<Layer>> snapshot_ = std::make_shared<std::vector<Layer>>();
  std::map<std::string, std::vector<Route>, std::less<>> exact_;
  // Prefixes with their final '/', longest first when looked up.
  std::map<std::string, std::vector<Route>, std::greater<>> tails_;
  Route notFound_;
};

// Recovery: the text of a failure inside a layer or handler goes to standard
// error and the answer becomes 500.
void AnswerFailure(Context& context, std::string_view what);

}  // namespace brelvox::web
