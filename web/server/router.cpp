#include "web/server/router.h"

#include <boost/asio/post.hpp>

#include <atomic>
#include <cstdio>

namespace brelvox::web {

void Context::PlainText(http::status status, std::string_view text) {
  response.result(status);
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body().assign(text);
}

std::function<void()> Context::Defer() {
  deferred_ = true;
  auto once = std::make_shared<std::atomic<bool>>(false);
  std::function<void()> resume = make_resume_ ? make_resume_() : [] {};
  return [once, resume = std::move(resume)] {
    if (!once->exchange(true)) resume();
  };
}

void AnswerFailure(Context& context, std::string_view what) {
  std::fprintf(stderr, "[Recovery] failure while answering %s %s: %.*s\n",
               std::string(context.request.method_string()).c_str(), context.path.c_str(),
               static_cast<int>(what.size()), what.data());
  context.response = Response{};
  context.response.version(context.request.version());
  context.response.result(http::status::internal_server_error);
  context.flushed = false;
}

// Runs the layers and the handler of one route for one request.
class Pipeline : public std::enable_shared_from_this<Pipeline> {
 public:
  Pipeline(std::shared_ptr<Context> context, std::shared_ptr<const std::vector<Layer>> layers, Handler handler,
           boost::asio::any_io_executor executor, std::function<void(std::shared_ptr<Context>)> done)
      : context_(std::move(context)),
        layers_(std::move(layers)),
        handler_(std::move(handler)),
        executor_(std::move(executor)),
        done_(std::move(done)) {}

  void Run() {
    Context& c = *context_;
    for (const Layer& layer : *layers_) {
      bool go_on = true;
      if (!Guard([&] { go_on = !layer.before || layer.before(c); })) return Finish(false);
      ++entered_;
      if (!go_on) return Finish(true);
    }
    std::weak_ptr<Pipeline> weak = shared_from_this();
    c.executor_ = executor_;
    c.deferred_ = false;
    c.make_resume_ = [weak]() -> std::function<void()> {
      auto self = weak.lock();
      if (!self) return [] {};
      return [self] { boost::asio::post(self->executor_, [self] { self->Finish(true); }); };
    };
    if (!Guard([&] { handler_(c); })) return Finish(false);  // a later resume finds nothing to do
    if (!c.deferred_) Finish(true);
  }

 private:
  template <typename F>
  bool Guard(F&& f) {
    try {
      f();
      return true;
    } catch (const std::exception& error) {
      AnswerFailure(*context_, error.what());
    } catch (...) {
      AnswerFailure(*context_, "unknown exception");
    }
    return false;
  }

  void Finish(bool run_after) {
    if (!context_) return;
    context_->make_resume_ = nullptr;
    if (run_after) {
      for (size_t i = entered_; i-- > 0;) {
        const Layer& layer = (*layers_)[i];
        if (layer.after && !Guard([&] { layer.after(*context_); })) break;
      }
    }
    auto done = std::move(done_);
    done(std::move(context_));
  }

  std::shared_ptr<Context> context_;
  std::shared_ptr<const std::vector<Layer>> layers_;
  Handler handler_;
  boost::asio::any_io_executor executor_;
  std::function<void(std::shared_ptr<Context>)> done_;
  size_t entered_ = 0;
};

void Router::Use(Layer layer) {
  layers_.push_back(std::move(layer));
  snapshot_ = std::make_shared<std::vector<Layer>>(layers_);
}

void Router::Add(std::string method, const std::string& path, Handler handler) {
  Route route{std::move(method), std::move(handler), snapshot_};
  constexpr std::string_view kTail = "/*any";
  if (path.size() >= kTail.size() && path.compare(path.size() - kTail.size(), kTail.size(), kTail) == 0)
    tails_[path.substr(0, path.size() - kTail.size() + 1)].push_back(std::move(route));
  else
    exact_[path].push_back(std::move(route));
}

void Router::SetNotFound(Handler handler) { notFound_ = Route{"", std::move(handler), snapshot_}; }

const Router::Route* Router::Find(std::string_view method, std::string_view path, std::string* tail) const {
  // HEAD takes a path's GET route where it has no HEAD route of its own; the
  // connection then writes the answer's header alone.
  auto pick = [&](const std::vector<Route>& routes) -> const Route* {
    const Route* get = nullptr;
    for (const Route& route : routes) {
      if (route.method.empty() || route.method == method) return &route;
      if (!get && method == "HEAD" && route.method == "GET") get = &route;
    }
    return get;
  };
  if (auto found = exact_.find(path); found != exact_.end())
    if (const Route* route = pick(found->second)) return route;
  for (const auto& [prefix, routes] : tails_) {
    if (path.size() < prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
    if (const Route* route = pick(routes)) {
      if (tail) *tail = std::string(path.substr(prefix.size() - 1));
      return route;
    }
  }
  return nullptr;
}

void Router::Dispatch(std::shared_ptr<Context> context, boost::asio::any_io_executor executor,
                      std::function<void(std::shared_ptr<Context>)> done) const {
  Context& c = *context;
  const std::string_view target = StdView(c.request.target());
  const size_t question = target.find('?');
  c.path = std::string(target.substr(0, question));
  c.query = question == std::string_view::npos ? std::string() : std::string(target.substr(question + 1));
  c.response.version(c.request.version());
  const std::string method(c.request.method_string());

  const Route* route = Find(method, c.path, &c.tail);
  if (!route && c.path.size() > 1) {
    // The other final-slash form of the path, when a route has it.
    std::string other = c.path.back() == '/' ? c.path.substr(0, c.path.size() - 1) : c.path + "/";
    if (Find(method, other, nullptr)) {
      const bool read = method == "GET" || method == "HEAD";
      c.response.result(read ? http::status::moved_permanently : http::status::temporary_redirect);
      c.response.set(http::field::location, c.query.empty() ? other : other + "?" + c.query);
      return done(std::move(context));
    }
  }
  const Route& chosen = route ? *route : notFound_;
  if (!chosen.handler) {
    c.PlainText(http::status::not_found, "Not found");
    return done(std::move(context));
  }
  std::make_shared<Pipeline>(std::move(context), chosen.layers, chosen.handler, std::move(executor), std::move(done))
      ->Run();
}

}  // namespace brelvox::web
