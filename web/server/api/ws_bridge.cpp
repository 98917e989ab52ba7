/*
 * Joins a browser's websocket to a connection of its own to the processing side and carries lines
 * both ways. WsCloud admits and counts the bridges. Within a bridge the strand does the websocket
 * work, one thread (ProcessSide) connects and reads answers, and a second (BrowserSide) sends
 * commands. A message goes from OnRead through to_process_ to SendLine; an answer goes from
 * ReadAnswers, past the rights filter, to Send and WriteNext. Answers are matched to commands by
 * order alone, and the counters outstanding_ and in_flight_ hold back reading and sending until
 * answers have been written.
 */
#include "web/server/api/ws_bridge.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <deque>
#include <stop_token>
#include <thread>

#include "core/memory_trim.h"
#include "core/start_thread.h"
#include "core/text.h"
#include "web/server/http_listener.h"
#include "web/server/json/json_writer.h"
#include "web/server/link/line_scanner.h"
#include "web/server/task/link_error.h"
#include "web/server/task/timer.h"
#include "web/server/web_log.h"

namespace brelvox::web::api {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;

// Sent to the processing side in place of a refused or blank command, so that the line still takes
// its turn in pending_ and in the counters.
constexpr std::string_view kRefusedLine = "{\"FORBIDDEN\":\"Send\"}";

bool Blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// The first member name of a command line, for the answer that stands in
// when the processing side gives none.
std::string CommandName(std::string_view line) {
  JsonValue command;
  if (!ParseJson(line, command) || !command.IsObject() || command.MemberCount() == 0) return "_unknown_";
  const auto& name = command.MemberBegin()->name;
  return std::string(name.GetString(), name.GetStringLength());
}

// The command name stems from the client's text, so it is written as an escaped JSON string and
// not pasted in.
std::string NoAnswer(const std::string& command) {
  std::string text = "{\"ERROR\":{\"command\":";
  AppendJsonString(text, command);
  return text + ",\"message\":\"No answer from the processing side\"}}";
}

// An export payload becomes a token; other members of the answer go.
void TokenForExport(JsonValue& answer, ExportStore& store) {
  // The first of the two names with a non-null value wins: {"export":{},"x":1} becomes an object
  // with "export" alone, holding the token. The payload is moved out before SetObject discards the
  // members. The name is kept by reference, which holds because it is a literal; the token is
  // copied. `answer` must be an object.
  for (const char* name : {"export", "exportfactory"}) {
    auto member = answer.FindMember(name);
    if (member == answer.MemberEnd() || member->value.IsNull()) continue;
    const std::string token = store.add(JsonValue(std::move(member->value)));
    answer.SetObject();
    answer.AddMember(rapidjson::StringRef(name), JsonValue(token.data(), static_cast<rapidjson::SizeType>(token.size()),
                                                          JsonAlloc()),
                     JsonAlloc());
    return;
  }
}

bool IsLinkClosed(const std::error_code& error) {
  return Is(error, LinkError::kClosedPipe) || Is(error, LinkError::kClosedNetwork) ||
         Is(error, LinkError::kEndOfStream);
}

// A command sent and not yet answered. The time is taken just before the write and is what Check
// measures answer_time against.
struct Pending {
  std::string command;
  Clock::time_point sent;
};

// Held alive by the shared pointers in its pending handlers and in the ProcessSide thread; WsCloud
// keeps a weak one. Websocket calls and the strand-only fields belong to the strand, so the two
// threads reach them by End() or by posting.
template <typename Stream>
class Bridge : public BridgeBase, public std::enable_shared_from_this<Bridge<Stream>> {
 public:
  // The initialisers build on one another in the order the fields are declared: limits_ needs
  // cloud_, and tick_ needs the executor of ws_, which puts the timer's handlers on the
  // websocket's strand.
  Bridge(std::shared_ptr<WsCloud> cloud, Stream stream, std::shared_ptr<Context> context)
      : cloud_(std::move(cloud)),
        limits_(cloud_->Limits()),
        ws_(std::move(stream)),
        context_(std::move(context)),
        tick_(ws_.get_executor()) {
    header_ = cloud_->Link().LogHeader();
    boost::system::error_code error;
    const auto remote = beast::get_lowest_layer(ws_).socket().remote_endpoint(error);
    const std::string address = error ? context_->peer.to_string() : EndpointText(remote.address(), remote.port());
    ws_prefix_ = header_ + "handle_ws " + address;
    process_prefix_ = header_ + "handle_process " + address;
  }

  // On the strand.
  void Start() {
    beast::get_lowest_layer(ws_).expires_never();  // the websocket keeps its own times
    websocket::stream_base::timeout timeout;
    timeout.handshake_timeout = limits_.handshake_time;
    timeout.idle_timeout = limits_.idle_time;
    // With pings, a browser that is merely quiet but still responds is not dropped by the idle
    // time.
    timeout.keep_alive_pings = true;
    ws_.set_option(timeout);
    websocket::permessage_deflate deflate;
    deflate.server_enable = false;
    ws_.set_option(deflate);
    ws_.read_message_max(limits_.max_message_bytes);
    ws_.async_accept(context_->request, [self = this->shared_from_this()](beast::error_code error) {
      self->OnAccept(error);
    });
  }

  // May be called from any thread; on the strand itself dispatch can run the ending at once.
  void End(uint16_t code) override {
    asio::dispatch(ws_.get_executor(), [self = this->shared_from_this(), code] { self->EndOnStrand(code); });
  }

 private:
  // A bridge that was entered must leave the count exactly once. The three early exits do it here;
  // once the thread has started, ProcessSide does it instead.
  void OnAccept(beast::error_code error) {
    if (error) {
      WebLog(kWarn, "%sWebsocket upgrade: %v", header_, error.message());
      CloseSocket();
      return cloud_->Leave();
    }
    if (cloud_->Rights().GetAccess(*context_).Inactive) {
      WebLog(kWarn, "%swebsock: inactive account", header_);
      EndOnStrand(websocket::close_code::normal);
      return cloud_->Leave();
    }
    // Set before the thread starts and not changed afterwards, which is why both threads read it
    // without the lock.
    opened_user_ = cloud_->Rights().SessionUser(*context_);
    last_login_check_ = Clock::now();
    Tick();
    std::thread process_side;
    std::string reason;
    if (!StartThread(
            process_side, [self = this->shared_from_this()]() mutable { self->ProcessSide(std::move(self)); }, reason)) {
      WebLog(kError, "%swebsock: No thread for the processing side: %v", header_, reason);
      EndOnStrand(websocket::close_code::try_again_later);
      return cloud_->Leave();
    }
    // Nothing joins this thread; the server's stop waits for the bridge count to reach zero
    // instead.
    process_side.detach();
  }

  // Browser to processing side: reading the websocket, on the strand.
  void ReadNext() {
    // One read runs at a time. At the limit reading pauses, and OnWrite calls this again after
    // each answer. The limit is tested per message, not per line: with a limit of 4 and 3
    // outstanding, a message of 5 lines raises the count to 8, and reading resumes once 5 answers
    // bring it down to 3.
    if (ending_ || reading_ || outstanding_ >= limits_.max_outstanding) return;
    reading_ = true;
    ws_.async_read(read_buffer_, [self = this->shared_from_this()](beast::error_code error, size_t) {
      self->OnRead(error);
    });
  }

  void OnRead(beast::error_code error) {
    reading_ = false;
    if (error) {
      LogReadError(error);
      return EndOnStrand(0);
    }
    if (!ws_.got_text()) {
      WebLog(kError, "%s: message type is not text", ws_prefix_);
      return EndOnStrand(websocket::close_code::going_away);
    }
    std::string message = beast::buffers_to_string(read_buffer_.data());
    // The buffer is kept from read to read; left unconsumed, the next message would be appended to
    // this one.
    read_buffer_.consume(read_buffer_.size());
    // The stream checks each frame's payload but no end of a message whose
    // last frame is empty: a sequence cut there is checked here.
    if (!IsWellFormedUtf8(message)) {
      WebLog(kError, "%s: text message is not UTF-8", ws_prefix_);
      return EndOnStrand(websocket::close_code::bad_payload);
    }
    // Counted on the strand before the message is handed over, so an answer's OnWrite cannot run
    // ahead of its line.
    outstanding_ += LineCount(message);
    {
      std::lock_guard guard(lock_);
      to_process_.push_back(std::move(message));
    }
    wake_.notify_one();
    ReadNext();
  }

  // The lines of a message: each "\n" ends one, and a last without it.
  static size_t LineCount(std::string_view message) {
    // Must agree with the way BrowserSide splits, or outstanding_ would drift from the answers to
    // come. "a\n\nb" has two ends and an open last line, 3 in all, and is sent as "a", an empty
    // line and "b"; an empty message counts 0 and sends nothing.
    const size_t ends = static_cast<size_t>(std::count(message.begin(), message.end(), '\n'));
    return ends + (!message.empty() && message.back() != '\n' ? 1 : 0);
  }

  // The usual ways for a browser to leave are not logged, and a reset connection goes to a lower
  // level than other errors.
  void LogReadError(const beast::error_code& error) {
    if (ending_) return;
    if (error == websocket::error::closed) {
      const auto code = ws_.reason().code;
      if (code == websocket::close_code::normal || code == websocket::close_code::going_away ||
          code == websocket::close_code::none)
        return;
      WebLog(kError, "%s [%d %s]: %s", ws_prefix_, static_cast<int>(code), std::string(ws_.reason().reason.c_str()),
             error.message());
    } else if (error == asio::error::connection_reset || error == asio::error::connection_aborted) {
      WebLog(kVerb4, "%s: %s", ws_prefix_, error.message());
    } else {
      WebLog(kError, "%s: %s", ws_prefix_, error.message());
    }
  }

  // Browser to processing side: the blocking writes, on a thread of their own.
  void BrowserSide() {
    for (;;) {
      std::string message;
      {
        std::unique_lock guard(lock_);
        wake_.wait(guard, [this] { return stopping_ || !to_process_.empty(); });
        // Stopping takes precedence over the queue: messages still waiting are dropped.
        if (stopping_) return;
        message = std::move(to_process_.front());
        to_process_.pop_front();
      }
      for (size_t start = 0; start < message.size();) {
        size_t end = message.find('\n', start);
        if (end == std::string::npos) end = message.size();
        std::string_view line(message.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!SendLine(line)) return;
        start = end + 1;
      }
    }
  }

  // One line to the processing side, once fewer than the most lines await
  // their answers' delivery; false when the bridge ends.
  bool SendLine(std::string_view line) {
    {
      std::unique_lock guard(lock_);
      wake_.wait(guard, [this] { return stopping_ || in_flight_ < limits_.max_outstanding; });
      if (stopping_) return false;
      // Taken before the write and given back in OnWrite, after the browser has received an
      // answer, so a slow browser also slows the sending.
      ++in_flight_;
    }
    // An account removed, or a password changed, by this server itself is
    // in its memory before the processing side marks the change: the login
    // the bridge opened with ends at its next command, not at the next
    // change answer or login check.
    if (!opened_user_.empty() && (!cloud_->Rights().IsAccount(opened_user_) || LoginEnded())) {
      WebLog(kInfo, "Web socket, user '%s' disconnected", opened_user_);
      End(websocket::close_code::going_away);
      return false;
    }
    std::string text(line);
    if (!Allowed_Send(cloud_->Rights().Modules(), cloud_->Rights().GetAccess(*context_), text) || Blank(text))
      text = kRefusedLine;
    {
      std::lock_guard guard(lock_);
      // Recorded before the write, because the answer may reach the other thread before Write
      // returns and would then find no command to match. The name is taken from the text as sent,
      // so a refused command is recorded as "FORBIDDEN".
      pending_.push_back({CommandName(text), Clock::now()});
    }
    text += '\n';
    for (size_t done = 0; done < text.size();) {
      size_t count = 0;
      const std::error_code error = connection_->Write(text.data() + done, text.size() - done, count);
      // A write may take part of the text, so the loop goes on from `done`. A count of 0 is
      // treated as an error, since it would otherwise loop without progress.
      if (error || count == 0) {
        if (!life_.stop_requested()) WebLog(kWarn, "%s: process write error: %v", ws_prefix_, error);
        End(websocket::close_code::going_away);
        return false;
      }
      done += count;
    }
    return true;
  }

  // Processing side to browser: connects, then reads answer lines.
  // Ends by handing its reference to the strand, so that the bridge is
  // destroyed there, and then leaves the count the server's stop waits on.
  void ProcessSide(std::shared_ptr<Bridge> self) {
    // A local copy, because once `self` is posted away the bridge and its cloud_ may be gone
    // before Leave() is called.
    std::shared_ptr<WsCloud> cloud = cloud_;
    RunProcessSide();
    asio::post(ws_.get_executor(), [self = std::move(self)] {});
    cloud->Leave();
  }

  void RunProcessSide() {
    std::stop_source opening;
    OneShotTimer opening_timer;
    // Connecting and waiting for the accounts share one deadline counted from here: with a
    // connect_time of 5 s, of which connecting took 3 s, 2 s remain for the accounts.
    const auto opened = std::chrono::steady_clock::now();
    opening_timer.Start(limits_.connect_time, [opening]() mutable { opening.request_stop(); });
    // Opening is given up by whichever comes first, the timer or the end of the bridge; the copies
    // of the stop source share one state.
    std::stop_callback stop_opening(life_.get_token(), [opening]() mutable { opening.request_stop(); });
    const std::error_code error = cloud_->Link().Connect(opening.get_token(), life_.get_token(), connection_);
    opening_timer.Stop();
    if (error || !connection_) {
      if (!life_.stop_requested()) WebLog(kWarn, "%swebsock: Connecting to process: %v", header_, error);
      return End(websocket::close_code::normal);
    }
    // Commands read before the accounts' first load would meet Inactive rights.
    cloud_->Rights().WaitLoaded(opened + limits_.connect_time);
    // Started after connection_ is set, so the new thread can use the pointer without the lock.
    std::thread browser_side;
    if (std::string reason; !StartThread(browser_side, [this] { BrowserSide(); }, reason)) {
      WebLog(kError, "%swebsock: No thread for the browser side: %v", header_, reason);
      End(websocket::close_code::try_again_later);
      connection_->Close();
      return;
    }
    // No message is read before this point, so a browser that sends early waits until the link is
    // up. Posted because ReadNext belongs to the strand.
    asio::post(ws_.get_executor(), [self = this->shared_from_this()] { self->ReadNext(); });
    ReadAnswers();
    End(websocket::close_code::going_away);
    // End() merely queues the ending on the strand, so the stop is also given directly here and
    // the join need not wait for the strand's turn.
    life_.request_stop();
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    browser_side.join();
    // Closed after the join, since the other thread may be writing on the connection until then.
    connection_->Close();
  }

  void ReadAnswers() {
    LineScanner scanner(*connection_);
    std::string line;
    for (;;) {
      const std::error_code error = scanner.Next(line);
      if (error) {
        if (life_.stop_requested()) return;
        if (Is(error, LinkError::kAnswerTooLong))
          WebLog(kError, "%s scanner: Answer is too long, increase the buffer size", process_prefix_);
        else if (IsLinkClosed(error))
          WebLog(kVerb, "%s: Connection to process lost", process_prefix_);
        else
          WebLog(kError, "%s scanner go error %v", process_prefix_, error);
        return;
      }
      // Each line read takes the oldest pending command; a line that comes with none pending keeps
      // this name.
      std::string command = "_unknown_";
      {
        std::lock_guard guard(lock_);
        if (!pending_.empty()) {
          command = std::move(pending_.front().command);
          pending_.pop_front();
        }
      }
      JsonValue answer;
      std::string parse_error;
      // A blank line is replaced by an error object naming the command, so the browser still gets
      // its line. Other text that does not parse ends the bridge.
      if (!ParseJson(Blank(line) ? NoAnswer(command) : line, answer, &parse_error)) {
        if (!life_.stop_requested()) WebLog(kWarn, "%s: Failed decode JSON: %v", process_prefix_, parse_error);
        return;
      }
      if (!answer.IsObject()) {
        WebLog(kError, "%s: answer is not a JSON object", process_prefix_);
        return;
      }
      if (answer.HasMember("_auth_changed_")) {
        // An empty result means the reload succeeded. It comes before the filter below, so this
        // very answer is already judged by the reloaded rights.
        if (cloud_->Rights().Reload().empty())
          WebLog(kVerb4, "%s: Reloaded authentication data", process_prefix_);
        else
          WebLog(kError, "%s: Failed to reload authentication data", process_prefix_);
        if (LoginEnded()) {
          WebLog(kInfo, "Web socket, user '%s' disconnected", opened_user_);
          return;
        }
        // RemoveMember takes one member per call, so repeated names need the loop.
        while (answer.RemoveMember("_auth_changed_")) {
        }
      }
      if (Allowed_Rec(cloud_->Rights().Modules(), cloud_->Rights().GetAccess(*context_), answer)) {
        TokenForExport(answer, cloud_->Store());
      } else {
        // A withheld answer is replaced, not skipped: the browser gets a line for it and its write
        // lowers the counters.
        answer.SetObject();
        answer.AddMember("FORBIDDEN", "Receive", JsonAlloc());
      }
      std::optional<std::string> text = WriteJson(answer);
      if (!text) {
        WebLog(kError, "%s: answer holds a number JSON cannot write", process_prefix_);
        return;
      }
      *text += '\n';
      // The websocket and writes_ belong to the strand; posting from this one thread also keeps
      // the answers in their order.
      asio::post(ws_.get_executor(),
                 [self = this->shared_from_this(), text = std::move(*text)]() mutable { self->Send(std::move(text)); });
    }
  }

  // Processing side to browser: writing the websocket, on the strand.
  void Send(std::string text) {
    if (ending_) return;
    // At most one write is in progress; while it runs, further texts queue up and OnWrite starts
    // the next.
    writes_.push_back(std::move(text));
    if (!writing_) WriteNext();
  }

  void WriteNext() {
    if (writes_.empty()) return;
    writing_ = true;
    write_started_ = Clock::now();
    ws_.text(true);
    // The buffer points into the front element, which must stay in place until OnWrite pops it. A
    // deque keeps it at its address while others are pushed behind it.
    ws_.async_write(asio::buffer(writes_.front()), [self = this->shared_from_this()](beast::error_code error, size_t) {
      self->OnWrite(error);
    });
  }

  void OnWrite(beast::error_code error) {
    writing_ = false;
    if (!writes_.empty()) writes_.pop_front();
    if (ending_) {
      // EndOnStrand left the closing to this handler because a write was in progress. A code of 0
      // means the socket has been closed without a closing handshake.
      if (close_code_) Close();
      return;
    }
    if (error) {
      WebLog(kWarn, "%s: Failed to follow to websocket: %v", process_prefix_, error.message());
      return EndOnStrand(0);
    }
    // A line that answers no counted command leaves the counters at 0 instead of wrapping them.
    if (outstanding_ > 0) --outstanding_;
    {
      std::lock_guard guard(lock_);
      if (in_flight_ > 0) --in_flight_;
    }
    // Room in in_flight_ may release SendLine, and the lower outstanding_ may let a paused read go
    // on.
    wake_.notify_all();
    ReadNext();
    WriteNext();
  }

  // The bridge's clocks: a stalled write, a line left unanswered, the login's end.
  void Tick() {
    tick_.expires_after(limits_.tick);
    tick_.async_wait([self = this->shared_from_this()](beast::error_code error) {
      if (error) return;
      self->Check();
      // An ending bridge keeps watching the write its close waits for.
      if (!self->ending_ || self->writing_) self->Tick();
    });
  }

  void Check() {
    const auto now = Clock::now();
    if (writing_ && now - write_started_ > limits_.write_time) {
      if (!ending_) WebLog(kWarn, "%s: Failed to follow to websocket: %v", process_prefix_, "write timed out");
      // EndOnStrand would return at once for a bridge that is already ending, so the steps are
      // taken here. Closing the socket makes the stuck write complete with an error.
      ending_ = true;
      StopSides();
      return CloseSocket();
    }
    if (ending_) return;
    bool unanswered = false;
    {
      std::lock_guard guard(lock_);
      // Commands are queued in the order they were sent, so the first is the oldest and the one to
      // test.
      unanswered = !pending_.empty() && now - pending_.front().sent > limits_.answer_time;
    }
    if (unanswered) {
      WebLog(kWarn, "%s: No answer from the processing side", process_prefix_);
      return EndOnStrand(websocket::close_code::going_away);
    }
    if (now - last_login_check_ >= limits_.login_check) {
      last_login_check_ = now;
      if (!opened_user_.empty() && LoginEnded()) {
        WebLog(kInfo, "Web socket, user '%s' login expired", opened_user_);
        return EndOnStrand(websocket::close_code::policy_error);
      }
    }
  }

  void StopSides() {
    life_.request_stop();
    {
      // Set under the lock so that a thread between testing its condition and going to sleep
      // cannot miss the wake-up. Repeating the call changes nothing.
      std::lock_guard guard(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
  }

  // Ends both directions; a code closes the websocket with it (after a write
  // in progress), 0 closes the socket.
  void EndOnStrand(uint16_t code) {
    // The first ending decides the code: after a login expired with policy_error, the going_away
    // that follows from RunProcessSide has no effect.
    if (ending_) return;
    ending_ = true;
    // During a write the timer goes on, so that Check can cut off a write that would hold up the
    // close for longer than write_time.
    if (!writing_) tick_.cancel();
    StopSides();
    // The answer being written stays until its write completes.
    writes_.erase(writing_ && !writes_.empty() ? writes_.begin() + 1 : writes_.begin(), writes_.end());
    // A websocket that is not open, for instance before its handshake is done, has no closing
    // handshake to make.
    if (code == 0 || !ws_.is_open()) return CloseSocket();
    close_code_ = code;
    if (!writing_) Close();
  }

  void Close() {
    ws_.async_close(websocket::close_reason(close_code_),
                    [self = this->shared_from_this()](beast::error_code) { self->CloseSocket(); });
  }

  // Pending operations on the socket complete with an error, and their handlers then release the
  // bridge. Errors are ignored because the socket may be closed already.
  void CloseSocket() {
    boost::system::error_code ignored;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  // The session no longer names the user the bridge opened with.
  bool LoginEnded() const { return cloud_->Rights().SessionUser(*context_) != opened_user_; }

  std::shared_ptr<WsCloud> cloud_;
  const BridgeLimits limits_;
  websocket::stream<Stream> ws_;
  std::shared_ptr<Context> context_;
  asio::steady_timer tick_;
  std::string header_;
  std::string ws_prefix_;
  std::string process_prefix_;
  std::string opened_user_;
  std::stop_source life_;
  // Set by the ProcessSide thread before BrowserSide starts and used by these two threads alone.
  std::shared_ptr<ConnInstance> connection_;

  // Strand only.
  beast::flat_buffer read_buffer_;
  std::deque<std::string> writes_;
  bool reading_ = false;
  bool writing_ = false;
  bool ending_ = false;
  // 0 while no closing handshake is owed.
  uint16_t close_code_ = 0;
  // Lines read from the browser whose answers are not yet written back; in_flight_ counts those of
  // them already taken up by SendLine.
  size_t outstanding_ = 0;
  Clock::time_point write_started_{};
  Clock::time_point last_login_check_{};

  // Shared by the strand and the two threads.
  std::mutex lock_;
  // BrowserSide's thread alone waits on it, for a message, for room in in_flight_ or for the stop.
  std::condition_variable wake_;
  std::deque<std::string> to_process_;  // messages read, their lines not yet all sent
  std::deque<Pending> pending_;
  size_t in_flight_ = 0;  // lines sent whose answers are not yet written to the browser
  bool stopping_ = false;
};

}  // namespace

WsCloud::WsCloud(std::shared_ptr<Conn> conn, std::shared_ptr<CallerRights> rights, std::shared_ptr<ExportStore> store,
                 BridgeLimits limits)
    : conn_(std::move(conn)), rights_(std::move(rights)), store_(std::move(store)), limits_(limits) {
  // A link that is not local lowers the limit to kTcpLinkBridges; a limit already below that
  // stays.
  if (!conn_->IsLocalConnection()) limits_.max_bridges = std::min(limits_.max_bridges, kTcpLinkBridges);
}

void WsCloud::Handle(Context& context) {
  // Only an opening handshake takes the connection over; any other request
  // is answered on it, so that the client's next request is read too.
  if (!websocket::is_upgrade(context.request))
    return context.PlainText(http::status::bad_request, "Not a websocket opening handshake");
  // An early answer while HTTP can still carry one. Other handshakes may get in before the
  // connection is taken over, so Enter() tests the limit again.
  if (Open() >= limits_.max_bridges) return context.PlainText(http::status::service_unavailable, "Too many open websockets");
  context.upgrade = shared_from_this();
}

void WsCloud::Take(beast::tcp_stream stream, std::shared_ptr<Context> context) {
  Start(std::move(stream), std::move(context));
}

void WsCloud::Take(beast::ssl_stream<beast::tcp_stream> stream, std::shared_ptr<Context> context) {
  Start(std::move(stream), std::move(context));
}

template <typename Stream>
void WsCloud::Start(Stream stream, std::shared_ptr<Context> context) {
  // Built before it is admitted, because Enter() records a weak pointer to it.
  auto bridge = std::make_shared<Bridge<Stream>>(shared_from_this(), std::move(stream), std::move(context));
  if (!Enter(bridge)) return;  // the stream closes with the bridge
  bridge->Start();
}

bool WsCloud::Enter(const std::shared_ptr<BridgeBase>& bridge) {
  std::lock_guard guard(lock_);
  // Test and count share one lock, so two handshakes cannot both take the last place. Testing
  // closing_ keeps a bridge from entering after CloseAll has collected those it will end.
  if (closing_ || open_ >= limits_.max_bridges) return false;
  ++open_;
  // Bridges that are gone are cleared out at each entry, which keeps the list from growing with
  // past connections.
  std::erase_if(bridges_, [](const std::weak_ptr<BridgeBase>& b) { return b.expired(); });
  bridges_.push_back(bridge);
  return true;
}

// Must match one successful Enter(); a second call would take another bridge off the count.
void WsCloud::Leave() {
  {
    std::lock_guard guard(lock_);
    --open_;
  }
  left_.notify_all();
  // A bridge's buffers (its line buffer alone is 512 KiB) go back to the
  // system rather than stay in the allocator's arenas of its threads.
  ReturnFreeMemory();
}

size_t WsCloud::Open() const {
  std::lock_guard guard(lock_);
  return open_;
}

bool WsCloud::CloseAll(std::chrono::steady_clock::time_point deadline) {
  std::vector<std::shared_ptr<BridgeBase>> open;
  {
    std::lock_guard guard(lock_);
    closing_ = true;
    // The references are collected under the lock and used after its release, so End() does not
    // run with lock_ held.
    for (const auto& weak : bridges_)
      if (auto bridge = weak.lock()) open.push_back(std::move(bridge));
  }
  for (const auto& bridge : open) bridge->End(websocket::close_code::going_away);
  open.clear();
  return WaitLeft(deadline);
}

bool WsCloud::WaitLeft(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock guard(lock_);
  // False when the deadline passes with bridges still counted. Zero means that each has left the
  // count, though a last reference to a bridge may still be queued on its strand.
  return left_.wait_until(guard, deadline, [this] { return open_ == 0; });
}

}  // namespace brelvox::web::api
