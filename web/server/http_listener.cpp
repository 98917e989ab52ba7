/*
 * Accepts connections on one strand and serves HTTP requests on a separate strand per connection.
 * A connection waits for bytes, reads the head, checks the body size, reads the body, dispatches
 * to the router, writes the answer and then waits again, closes, or hands its stream to an upgrade
 * taker. Pending handlers hold a shared pointer to their connection, so it is destroyed when the
 * last of them is gone, and its destructor gives back its place in the listener's counts. Those
 * counts, guarded by the listener's lock, enforce the caps and tell Shutdown when no connection is
 * busy. Open must succeed before Start.
 */
#include "web/server/http_listener.h"

#include <sys/socket.h>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/optional.hpp>

#include <algorithm>
#include <future>
#include <limits>
#include <optional>

#include "web/server/upgrade.h"
#include "web/server/web_log.h"

namespace brelvox::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// One IPv6 client can usually pick among many addresses in its /64, so the last eight bytes are
// zeroed before counting: 2001:db8:1:2:3:4:5:6 becomes "2001:db8:1:2::/64". Rebuilding the address
// from its bytes also drops a scope id.
std::string ClientKey(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_string();
  asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
  asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
  for (size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
  return asio::ip::address_v6(bytes).to_string() + "/64";
}

std::string EndpointText(const asio::ip::address& address, uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  if (address.is_v4()) return address.to_string() + suffix;
  const asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string() + suffix;
  return "[" + v6.to_string() + "]" + suffix;
}

namespace {

constexpr std::chrono::milliseconds kAcceptPause{100};

// The bytes read and not yet parsed: a head, a chunk's size line or a
// trailer block, with room for one read. The parser bounds only the head;
// the cap also keeps every field value within what the field store holds
// (it throws beyond 64 KiB).
size_t ReadBufferLimit(const ServerLimits& limits) {
  // The default 16384 header bytes give 20480; 1000 are raised to 4096 and give 8192; 61000 would
  // give 65096 and are cut to 65000. The result is at least 8192, so the 4096 bytes AwaitBytes
  // prepares in an empty buffer fit.
  return std::min<size_t>(std::max<size_t>(limits.header_bytes, 4096) + 4096, 65000);
}

// The query is cut off first: "/json?x=1" and "/json/a" match, "/jsonp" does not.
bool IsJsonPath(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  return path == "/json" || path.starts_with("/json/");
}

// A connection's place in its client's count, held past the connection
// by what took its stream over.
struct ClientSlot {
  ClientSlot(std::shared_ptr<HttpListener> listener, std::string key)
      : listener(std::move(listener)), key(std::move(key)) {}
  // Not busy, because HandOver marks the connection idle before it creates the slot; passing true
  // would lower the busy count twice.
  ~ClientSlot() { listener->Release(key, false); }
  ClientSlot(const ClientSlot&) = delete;
  ClientSlot& operator=(const ClientSlot&) = delete;
  std::shared_ptr<HttpListener> listener;
  std::string key;
};

// One connection; Stream is a tcp_stream or a TLS stream over one.
template <typename Stream>
class Connection : public ConnectionBase, public std::enable_shared_from_this<Connection<Stream>> {
 public:
  // The stream arguments are the socket, plus the TLS context for a TLS stream. The buffer's size
  // is read through listener_, not the parameter, which has been moved from by then; listener_
  // must therefore stay declared before buffer_.
  template <typename... StreamArgs>
  Connection(std::shared_ptr<HttpListener> listener, std::string key, asio::ip::address peer, int fd,
             StreamArgs&&... stream_args)
      : listener_(std::move(listener)),
        key_(std::move(key)),
        peer_(peer),
        fd_(fd),
        stream_(std::forward<StreamArgs>(stream_args)...),
        buffer_(ReadBufferLimit(listener_->Limits())) {}

  // Admit counted this connection as busy, and idle_ starts false to match, so a connection that
  // was refused or never started gives back both counts here. After a hand-over the ClientSlot
  // does this instead.
  ~Connection() override {
    if (!handed_over_) listener_->Release(key_, !idle_);
  }

  void Start() override {
    auto self = this->shared_from_this();
    asio::dispatch(stream_.get_executor(), [self] { self->Begin(); });
  }

  // Posted to the connection's strand, since idle_ and close_after_answer_ are plain fields used
  // there. A connection that is not idle sees the flag when it writes its answer or next goes to
  // wait.
  void BeginShutdown() override {
    auto self = this->shared_from_this();
    asio::post(stream_.get_executor(), [self] {
      self->close_after_answer_ = true;
      if (self->idle_) self->Close();
    });
  }

  // Shutting down leaves the descriptor open, so a read or write in progress ends on the
  // connection's own strand, which then closes the socket. Once closed_ is set, as after a
  // hand-over, this does nothing.
  void ShutSocket() override {
    if (!closed_.load()) ::shutdown(fd_, SHUT_RDWR);
  }

 private:
  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

  beast::tcp_stream& Lowest() { return beast::get_lowest_layer(stream_); }

  // Idle: waiting for the next request with nothing of it read; a graceful
  // shutdown does not wait for idle connections.
  void SetIdle(bool idle) {
    // The listener's busy count must move once per real change; a repeated call would otherwise
    // count the same connection twice.
    if (idle == idle_) return;
    idle_ = idle;
    listener_->SetBusy(!idle);
  }

  void Begin() {
    const ServerLimits& limits = listener_->Limits();
    // The handshake has its own deadline and the head time starts after it. The connection counts
    // as busy until AwaitBytes, so a graceful shutdown waits for a handshake in progress.
    if constexpr (kTls) {
      Lowest().expires_after(limits.handshake_time);
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code error) {
                                if (error) return self->Close();
                                self->Lowest().expires_after(self->listener_->Limits().head_time);
                                self->AwaitBytes(true);
                              });
    } else {
      Lowest().expires_after(limits.head_time);
      AwaitBytes(true);
    }
  }

  // Between requests: waits for the next one's first bytes within the idle time.
  void AwaitRequest() {
    // A client may send its next request before reading the last answer. Its bytes are then
    // already in the buffer, and waiting for the socket to deliver more could stall until the idle
    // time runs out.
    if (buffer_.size() > 0) {
      Lowest().expires_after(listener_->Limits().head_time);
      return ReadHead();
    }
    AwaitBytes(false);
  }

  // Waits idly for a request's first bytes: a new connection (a browser's
  // connection opened ahead) within the head time from its start, which then
  // bounds its whole head; a kept one within the idle time, and the head time
  // from its first bytes on.
  void AwaitBytes(bool first) {
    SetIdle(true);
    // Catches a shutdown that came while the connection was not idle, such as during the handshake
    // or after Write had already decided to keep the connection.
    if (close_after_answer_) return Close();
    if (!first) Lowest().expires_after(listener_->Limits().idle_time);
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = this->shared_from_this(), first](beast::error_code error, size_t count) {
                              if (error) return self->Close();
                              self->SetIdle(false);
                              self->buffer_.commit(count);
                              if (!first) self->Lowest().expires_after(self->listener_->Limits().head_time);
                              self->ReadHead();
                            });
  }

  void ReadHead() {
    // A Beast parser reads one message, so each request gets a new one.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(listener_->Limits().header_bytes));
    // Sizes are judged once the path is known.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    // The read may take in part of the body as well; those bytes stay in buffer_, where the body
    // read picks them up.
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](beast::error_code error, size_t) {
                              self->OnHead(error);
                            });
  }

  void OnHead(beast::error_code error) {
    // The parser reports a head above its limit, the buffer one that outgrows its own cap; both
    // get an answer. Other errors, such as a timeout, the end of the stream or a malformed head,
    // close without one.
    if (error == http::error::header_limit || error == http::error::buffer_overflow)
      return Refuse(http::status::request_header_fields_too_large, "Request header too large");
    if (error) return Close();
    const ServerLimits& limits = listener_->Limits();
    const uint64_t limit = IsJsonPath(StdView(parser_->get().target())) ? limits.json_body_bytes : limits.body_bytes;
    // A declared length is judged before the body is read: with the defaults, 100000 bytes pass
    // for "/json/a" but are refused for "/other", whose limit is 65536. A chunked body declares no
    // length, so the limit set on the parser stops it while it is being read.
    if (parser_->content_length() && *parser_->content_length() > limit)
      return Refuse(http::status::payload_too_large, "Request body too large");
    parser_->body_limit(limit);
    // A request without a body is complete after its head.
    if (parser_->is_done()) return Handle();
    Lowest().expires_after(limits.body_time);
    http::async_read(stream_, buffer_, *parser_, [self = this->shared_from_this()](beast::error_code e, size_t) {
      if (e == http::error::body_limit)
        return self->Refuse(http::status::payload_too_large, "Request body too large");
      if (e == http::error::buffer_overflow)
        return self->Refuse(http::status::request_header_fields_too_large, "Request header too large");
      if (e) return self->Close();
      self->Handle();
    });
  }

  // Answers a request that is not read to its end, and closes.
  void Refuse(http::status status, std::string_view text) {
    auto context = std::make_shared<Context>();
    context->response.version(11);
    context->PlainText(status, text);
    close_after_answer_ = true;
    Write(std::move(context));
  }

  void Handle() {
    // The read deadline no longer applies while the handler works; Write sets a new one. The
    // callback below keeps the connection alive until the answer comes.
    Lowest().expires_never();
    auto context = std::make_shared<Context>();
    context->request = parser_->release();
    context->peer = peer_;
    context->tls = kTls;
    boost::system::error_code local_error;
    const auto local = Lowest().socket().local_endpoint(local_error);
    if (!local_error) context->local_port = local.port();
    listener_->GetRouter().Dispatch(context, stream_.get_executor(),
                                    [self = this->shared_from_this()](std::shared_ptr<Context> done) {
                                      self->Write(std::move(done));
                                    });
  }

  void Write(std::shared_ptr<Context> context) {
    // While the listener is stopping, an upgrade is not taken and the context's response is
    // written like an ordinary answer.
    if (context->upgrade && !listener_->Stopping()) return HandOver(std::move(context));
    Response& response = context->response;
    const bool head = context->request.method() == http::verb::head;
    // Decided before the write, because the answer's own header has to tell the client whether the
    // connection stays open.
    const bool keep = !close_after_answer_ && !listener_->Stopping() && context->request.keep_alive();
    // A 304 carries no length (prepare_payload would write "Content-Length: 0").
    const bool not_modified = response.result() == http::status::not_modified;
    // A HEAD answer that states its length keeps it: prepare_payload would replace it with the
    // size of the body held here, which may be empty.
    if (!not_modified && !(head && response.has_content_length())) response.prepare_payload();
    response.keep_alive(keep);
    serializer_.emplace(response);
    // Without the split the serializer may put the start of the body in the same write as the
    // header, and a HEAD answer must carry no body.
    if (head) serializer_->split(true);
    Lowest().expires_after(listener_->Limits().write_time);
    // The serializer refers to the response inside the context, so answer_ owns the context until
    // the write ends; the completion handler drops the serializer first.
    answer_ = std::move(context);
    auto done = [self = this->shared_from_this(), keep](beast::error_code error, size_t) {
      self->serializer_.reset();
      self->answer_.reset();
      if (error || !keep) return self->Close();
      self->AwaitRequest();
    };
    if (head)
      http::async_write_header(stream_, *serializer_, std::move(done));
    else
      http::async_write(stream_, *serializer_, std::move(done));
  }

  // The stream leaves this connection, which then ends.
  void HandOver(std::shared_ptr<Context> context) {
    // From here on Close and ShutSocket leave the socket alone, since it belongs to the taker.
    // Marking the connection idle takes it out of the count Shutdown waits for.
    closed_ = true;
    SetIdle(true);
    // The client's count goes with the stream: an upgraded connection is
    // released when its taker lets the context go, not here.
    context->connection_slot = std::make_shared<ClientSlot>(listener_, key_);
    handed_over_ = true;
    // Moved out of the context, because a taker that keeps the context would otherwise be kept
    // alive by it.
    std::shared_ptr<ConnectionTaker> taker = std::move(context->upgrade);
    taker->Take(std::move(stream_), std::move(context));
  }

  void Close() {
    // Several paths can end in a close, for example a shutdown and then the read it cancels; the
    // first one does the work.
    if (closed_.exchange(true)) return;
    beast::error_code ignored;
    if constexpr (kTls) {
      // A short close_notify; the socket closes either way.
      Lowest().expires_after(std::chrono::milliseconds(500));
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {
        beast::error_code ignore;
        self->Lowest().socket().shutdown(tcp::socket::shutdown_both, ignore);
        self->Lowest().close();
      });
    } else {
      // Closing cancels pending operations. Their handlers then run with an error and let go of
      // the connection, which leads to its destructor.
      Lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
      Lowest().close();
    }
  }

  std::shared_ptr<HttpListener> listener_;
  std::string key_;
  asio::ip::address peer_;
  int fd_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Context> answer_;
  std::optional<http::serializer<false, http::string_body>> serializer_;
  bool idle_ = false;
  bool handed_over_ = false;
  bool close_after_answer_ = false;
  std::atomic<bool> closed_{false};  // read by ShutSocket from other threads
};

}  // namespace

HttpListener::HttpListener(asio::io_context& io, std::shared_ptr<const Router> router, ServerLimits limits,
                           std::string log_header, std::shared_ptr<asio::ssl::context> tls)
    : io_(io),
      router_(std::move(router)),
      limits_(limits),
      log_header_(std::move(log_header)),
      tls_(std::move(tls)),
      strand_(asio::make_strand(io)),
      acceptor_(strand_),
      accept_pause_(strand_) {}

// The address must be a numeric one; a host name fails to parse and returns that error.
boost::system::error_code HttpListener::Open(const std::string& address, uint16_t port) {
  boost::system::error_code error;
  if (address.empty()) {
    // Every interface: IPv6 with IPv4 mapped in, or IPv4 alone where the host has no IPv6.
    error = Bind(tcp::endpoint(asio::ip::address_v6::any(), port));
    // A port in use is reported as it is, not retried: IPv4 alone might still bind and leave the
    // server listening on half of what was asked.
    if (error && error != asio::error::address_in_use) error = Bind(tcp::endpoint(asio::ip::address_v4::any(), port));
    return error;
  }
  const asio::ip::address bind_address = asio::ip::make_address(address, error);
  if (error) return error;
  return Bind(tcp::endpoint(bind_address, port));
}

boost::system::error_code HttpListener::Bind(const tcp::endpoint& endpoint) {
  boost::system::error_code error;
  acceptor_.open(endpoint.protocol(), error);
  if (error) return error;
  // A failed option does not stop the bind, as the next call overwrites the error.
  if (endpoint.protocol() == tcp::v6()) acceptor_.set_option(asio::ip::v6_only(false), error);
  acceptor_.set_option(asio::socket_base::reuse_address(true), error);
  acceptor_.bind(endpoint, error);
  if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
  // The acceptor must be closed again, or the IPv4 attempt in Open would fail because it is
  // already open.
  if (error) {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  }
  return error;
}

void HttpListener::Start() {
  asio::dispatch(strand_, [self = shared_from_this()] { self->Accept(); });
}

void HttpListener::Accept() {
  // The new socket gets its own strand, so the handlers of one connection do not overlap while
  // different connections run in parallel.
  acceptor_.async_accept(asio::make_strand(io_),
                         [self = shared_from_this()](boost::system::error_code error, tcp::socket socket) {
                           self->OnAccept(error, std::move(socket));
                         });
}

void HttpListener::OnAccept(boost::system::error_code error, tcp::socket socket) {
  // Shutdown closes the acceptor, which ends the loop here. The second test covers an accept that
  // completed just before the close; its socket closes as it goes out of scope.
  if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;
  if (!error) {
    // Every write goes out at once: a websocket message longer than one frame
    // is several writes, and the last would otherwise wait for the peer's
    // delayed acknowledgement of the first.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    boost::system::error_code peer_error;
    const tcp::endpoint peer = socket.remote_endpoint(peer_error);
    if (!peer_error) {
      // The descriptor is read before the socket is moved into the connection. A peer that has
      // already gone has no remote endpoint and is skipped.
      const int fd = socket.native_handle();
      const std::string key = ClientKey(peer.address());
      std::shared_ptr<ConnectionBase> connection;
      if (tls_)
        connection = std::make_shared<Connection<beast::ssl_stream<beast::tcp_stream>>>(
            shared_from_this(), key, peer.address(), fd, std::move(socket), *tls_);
      else
        connection = std::make_shared<Connection<beast::tcp_stream>>(shared_from_this(), key, peer.address(), fd,
                                                                     std::move(socket));
      if (Admit(connection, key)) connection->Start();
      // A connection refused closes its socket as it is destroyed.
    }
  }
  if (error) return AcceptAfterPause(error);
  Accept();
}

void HttpListener::AcceptAfterPause(boost::system::error_code error) {
  // The connection stays queued and an accept at once would fail again (no
  // descriptor left): accepting resumes after a pause.
  if (accept_warning_.Admit(std::chrono::steady_clock::now(), limits_.limit_warning_interval))
    WebLog(kError, "%sAccepting a connection failed: %v", log_header_, error.message());
  accept_pause_.expires_after(kAcceptPause);
  // Shutdown cancels the timer, which arrives here as an error and keeps accepting from starting
  // again.
  accept_pause_.async_wait([self = shared_from_this()](boost::system::error_code waited) {
    if (!waited) self->Accept();
  });
}

bool HttpListener::Admit(const std::shared_ptr<ConnectionBase>& connection, const std::string& key) {
  size_t reached = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++total_;  // counted back by the connection's destructor, admitted or not
    ++busy_;
    ++per_client_[key];
    // Shutdown sets the flag and collects the connections under this same lock, so a new
    // connection is either in its list or refused here.
    if (stopping_) return false;
    // The count already includes this connection: with a cap of 512 the 512th passes and the 513th
    // is refused.
    if (total_ > limits_.max_connections)
      reached = limits_.max_connections;
    else if (per_client_[key] > limits_.max_per_client)
      reached = limits_.max_per_client;
    if (!reached) {
      // Ended connections are swept out at each admission, so the list does not grow with the
      // number of connections served.
      std::erase_if(connections_, [](const std::weak_ptr<ConnectionBase>& c) { return c.expired(); });
      connections_.push_back(connection);
      return true;
    }
    // The warning gate has no lock of its own and relies on lock_; the log line is written after
    // the lock is released.
    if (!limit_warning_.Admit(std::chrono::steady_clock::now(), limits_.limit_warning_interval)) return false;
  }
  WebLog(kWarn, "%sConnection limit reached (%d), closing %s", log_header_, reached, key);
  return false;
}

void HttpListener::SetBusy(bool busy) {
  std::lock_guard<std::mutex> guard(lock_);
  if (busy)
    ++busy_;
  else
    --busy_;
  ended_.notify_all();
}

void HttpListener::Release(const std::string& key, bool busy) {
  std::lock_guard<std::mutex> guard(lock_);
  --total_;
  if (busy) --busy_;
  // An entry that reaches zero is removed, or the map would keep a key for each client ever seen.
  if (auto found = per_client_.find(key); found != per_client_.end() && --found->second == 0) per_client_.erase(found);
  ended_.notify_all();
}

// Must not be called from the sole thread running the io_context: it blocks until the strand has
// closed the acceptor, and that wait is not bounded by the deadline. The wait also keeps `closed`,
// captured by reference, alive for the posted handler.
bool HttpListener::Shutdown(std::chrono::steady_clock::time_point deadline) {
  std::vector<std::shared_ptr<ConnectionBase>> open;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
    for (auto& weak : connections_)
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
  }
  std::promise<void> closed;
  asio::post(strand_, [this, &closed] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    accept_pause_.cancel();
    closed.set_value();
  });
  closed.get_future().wait();
  for (auto& connection : open) connection->BeginShutdown();
  // These references may be the last ones, and a connection's destructor calls Release, which
  // takes lock_. They must go before the lock is taken, and holding them through the wait could
  // keep a finished connection counted as busy.
  open.clear();
  std::unique_lock<std::mutex> guard(lock_);
  return ended_.wait_until(guard, deadline, [this] { return busy_ == 0; });
}

// The connections are collected under the lock and shut after it, since dropping a last reference
// calls Release. A stream already handed over is not reached from here.
void HttpListener::ForceClose() {
  std::vector<std::shared_ptr<ConnectionBase>> open;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& weak : connections_)
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
  }
  for (auto& connection : open) connection->ShutSocket();
}

}  // namespace brelvox::web
