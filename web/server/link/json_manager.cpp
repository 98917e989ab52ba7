#include "web/server/link/json_manager.h"

#include <re2/re2.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "core/start_thread.h"
#include "web/server/json/base64.h"
#include "web/server/json/json_writer.h"
#include "web/server/link/line_scanner.h"
#include "web/server/task/cancel.h"
#include "web/server/task/link_error.h"
#include "web/server/web_log.h"

namespace brelvox::web {
namespace {

using Clock = std::chrono::steady_clock;

struct Answer {
  std::string line;
  std::error_code error;
};

// The one-slot reply queue of a request: the exchange never waits for a
// caller, and a late answer goes with the slot.
struct Reply {
  std::optional<Answer> answer;
};

// A request waiting to be handed over.
struct Offer {
  std::string text;
  std::shared_ptr<Reply> reply;
  bool taken = false;
};

constexpr size_t kLoggedTextBytes = 256;

// What an idle network link asks; its answer goes nowhere.
constexpr char kKeepAliveRequest[] = R"({"get":{"processorname":null}})";

// What an error line shows of a request or an answer: for an "_auth"
// exchange only its sub-command and size (its texts hold password codes),
// else the text cut at 256 bytes.
std::string LoggedText(std::string_view request, std::string_view text) {
  JsonValue value;
  if (ParseJson(request, value) && value.IsObject()) {
    auto auth = value.FindMember("_auth");
    if (auth != value.MemberEnd()) {
      std::string sub = "?";
      if (auth->value.IsObject() && auth->value.MemberCount() > 0)
        sub = auth->value.MemberBegin()->name.GetString();
      else if (auth->value.IsString())
        sub = auth->value.GetString();
      if (sub.size() > 64) sub.resize(64);
      return "_auth " + sub + " (" + std::to_string(text.size()) + " bytes)";
    }
  }
  if (text.size() <= kLoggedTextBytes) return std::string(text);
  size_t cut = kLoggedTextBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...(" + std::to_string(text.size()) + " bytes)";
}

}  // namespace

bool IsErrorAnswer(std::string_view answer) {
  static const RE2 pattern(R"(^[[:space:]]*{[[:space:]]*"ERROR":)");
  return RE2::PartialMatch(re2::StringPiece(answer.data(), answer.size()), pattern);
}

struct JsonManager::State {
  State(std::stop_token process, std::stop_token manager, std::shared_ptr<Conn> factory, JsonManagerTimes t)
      : conn(std::move(factory)), name(conn->String()), times(t), processToken(std::move(process)),
        own(std::move(manager)) {
    const auto wake = [this] {
      std::lock_guard lock(mutex);
      cv.notify_all();
    };
    wakeOnOwn = RegisterStop(own.Token(), wake);
    wakeOnProcess = RegisterStop(processToken, wake);
  }

  bool Ending() const { return own.Cancelled() || processToken.stop_requested(); }

  // Connection task.
  void Run() {
    for (;;) {
      ChildStopSource connect(processToken);
      // Closing the manager ends a connect still in progress too: one to a
      // host that drops the packets waits for the system's time-out otherwise.
      const StopRegistration closing = RegisterStop(own.Token(), [&connect] { connect.Cancel(); });
      ChildStopSource life(own.Token());
      std::shared_ptr<ConnInstance> connection;
      std::error_code error = conn->Connect(connect.Token(), life.Token(), connection);
      connect.Cancel();
      if (error) {
        life.Cancel();
        if (Is(error, LinkError::kClosedPipe) || Is(error, LinkError::kClosedNetwork)) break;
      } else {
        Exchange(*connection, life);
        life.Cancel();
        connection->Close();
      }
      std::unique_lock lock(mutex);
      const auto until = Clock::now() + times.reconnectDelay;
      cv.wait_until(lock, until, [&] { return Ending() || Clock::now() >= until; });
      if (Ending()) break;
    }
    std::lock_guard lock(mutex);
    ended = true;
    cv.notify_all();
  }

  void Read(ConnInstance& connection, std::stop_token life) {
    LineScanner scanner(connection);
    std::string line;
    std::error_code error;
    while (!(error = scanner.Next(line))) {
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] { return !pendingLine || life.stop_requested(); });
      if (life.stop_requested()) break;
      pendingLine = std::move(line);
      cv.notify_all();
    }
    if (error && !Is(error, LinkError::kEndOfStream) && !life.stop_requested()) {
      if (Is(error, LinkError::kAnswerTooLong))
        WebLog(kError, "%sjsonmanager scanner: Answer is too long, increase the buffer size", conn->LogHeader());
      else if (!Is(error, LinkError::kClosedPipe) && !Is(error, LinkError::kClosedNetwork))
        WebLog(kError, "%sjsonmanager scanner loop %s go error %v", conn->LogHeader(), name, error);
    }
    std::lock_guard lock(mutex);
    linesClosed = true;
    cv.notify_all();
  }

  void Exchange(ConnInstance& connection, ChildStopSource& life) {
    {
      std::lock_guard lock(mutex);
      pendingLine.reset();
      linesClosed = false;
    }
    std::thread reader;
    if (std::string reason;
        !StartThread(reader, [this, &connection, token = life.Token()] { Read(connection, token); }, reason)) {
      // Dropped like a lost connection: made again after the pause.
      WebLog(kError, "%sNo thread for reading the answers of %s: %v", conn->LogHeader(), name, reason);
      return;
    }
    const std::string header = conn->LogHeader();
    WebVerbose5("%sConnected to %s", header, name);
    // A network link with nothing to ask asks for a small value now and then.
    const bool keepAlive = times.keepAlive.count() > 0 && !conn->IsLocalConnection();
    std::unique_lock lock(mutex);
    connected = true;
    ++connects;
    cv.notify_all();
    Clock::time_point lastRequest = Clock::now();
    for (;;) {
      const auto due = [&] { return Ending() || pendingLine || linesClosed || !offers.empty(); };
      if (keepAlive)
        cv.wait_until(lock, lastRequest + times.keepAlive, due);
      else
        cv.wait(lock, due);
      if (Ending()) break;
      if (pendingLine) {
        WebLog(kError, "%sUnexpected answer without command", header);
        pendingLine.reset();
        cv.notify_all();
        continue;
      }
      if (linesClosed) break;
      std::shared_ptr<Offer> offer;
      if (offers.empty()) {
        offer = std::make_shared<Offer>(Offer{kKeepAliveRequest, std::make_shared<Reply>()});
      } else {
        offer = offers.front();
        offers.pop_front();
        offer->taken = true;
        cv.notify_all();
      }
      lastRequest = Clock::now();
      lock.unlock();
      std::string text = offer->text;
      if (!text.ends_with('\n')) text += '\n';
      size_t written = 0;
      const std::error_code error = connection.Write(text.data(), text.size(), written);
      lock.lock();
      if (error) {
        Deliver(*offer, {"", MakeError(LinkError::kEndOfStream)});
        break;
      }
      const auto until = Clock::now() + times.answerTimeout;
      const bool done = cv.wait_until(lock, until, [&] { return Ending() || pendingLine || linesClosed; });
      if (done && pendingLine && !Ending()) {
        Deliver(*offer, {std::move(*pendingLine), {}});
        pendingLine.reset();
        cv.notify_all();
        continue;
      }
      if (!done) WebVerbose5("%sNo answer in time, reconnecting", header);
      Deliver(*offer, {"", MakeError(LinkError::kEndOfStream)});
      break;
    }
    WebVerbose5("%sDisconnected from %s", header, name);
    connected = false;
    cv.notify_all();
    lock.unlock();
    life.Cancel();
    {
      std::lock_guard wake(mutex);
      cv.notify_all();
    }
    reader.join();
  }

  // Under the lock.
  void Deliver(Offer& offer, Answer answer) {
    offer.reply->answer = std::move(answer);
    cv.notify_all();
  }

  // Hands the text over by the deadline: the reply slot, or the error.
  std::error_code HandOver(const std::string& text, Clock::time_point deadline, std::shared_ptr<Reply>& reply) {
    auto offer = std::make_shared<Offer>();
    offer->text = text;
    offer->reply = std::make_shared<Reply>();
    std::unique_lock lock(mutex);
    if (Ending()) return MakeError(LinkError::kEndOfStream);
    offers.push_back(offer);
    cv.notify_all();
    cv.wait_until(lock, deadline, [&] { return offer->taken || Ending(); });
    if (offer->taken) {
      reply = offer->reply;
      return {};
    }
    std::erase(offers, offer);
    return MakeError(Ending() ? LinkError::kEndOfStream : LinkError::kTimeout);
  }

  std::error_code WaitAnswer(Reply& reply, Clock::time_point deadline, std::string& line) {
    std::unique_lock lock(mutex);
    cv.wait_until(lock, deadline, [&] { return reply.answer || Ending(); });
    if (reply.answer) {
      line = std::move(reply.answer->line);
      return reply.answer->error;
    }
    return MakeError(Ending() ? LinkError::kEndOfStream : LinkError::kTimeout);
  }

  const std::shared_ptr<Conn> conn;
  const std::string name;
  const JsonManagerTimes times;
  std::stop_token processToken;
  ChildStopSource own;
  mutable std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::shared_ptr<Offer>> offers;
  std::optional<std::string> pendingLine;
  bool linesClosed = true;
  bool connected = false;
  uint64_t connects = 0;
  bool ended = false;
  std::shared_ptr<Reply> pending;
  StopRegistration wakeOnOwn;
  StopRegistration wakeOnProcess;
  std::thread task;
};

JsonManager::JsonManager(std::stop_token processToken, std::stop_token managerToken, std::shared_ptr<Conn> conn,
                         JsonManagerTimes times)
    : state_(std::make_shared<State>(std::move(processToken), std::move(managerToken), std::move(conn), times)) {
  state_->task = std::thread([state = state_.get()] { state->Run(); });
}

JsonManager::~JsonManager() { Close(); }

void JsonManager::Close() {
  state_->own.Cancel();
  if (state_->task.joinable()) state_->task.join();
}

void JsonManager::AskCommand(const std::string& request) {
  std::shared_ptr<Reply> reply;
  const std::error_code error = state_->HandOver(request, Clock::now() + state_->times.defaultTimeout, reply);
  if (error) {
    reply = std::make_shared<Reply>();
    reply->answer = Answer{"", error};
  }
  std::lock_guard lock(state_->mutex);
  state_->pending = std::move(reply);
}

std::error_code JsonManager::GetAnswer(std::string& answer) { return GetAnswerTimed(state_->times.defaultTimeout, answer); }

std::error_code JsonManager::GetAnswerTimed(milliseconds timeout, std::string& answer) {
  std::shared_ptr<Reply> reply;
  {
    std::lock_guard lock(state_->mutex);
    reply = std::move(state_->pending);
    state_->pending.reset();
  }
  if (!reply) return MakeError(LinkError::kNoPendingCommand);
  return state_->WaitAnswer(*reply, Clock::now() + timeout, answer);
}

std::string JsonManager::GetName() const { return state_->name; }

bool JsonManager::IsConnected() const {
  std::lock_guard lock(state_->mutex);
  return state_->connected;
}

std::string JsonManager::LogHeader() const { return state_->conn->LogHeader(); }

std::error_code JsonManager::ProcessRequest(const JsonValue& request, JsonValue& answer) {
  return ProcessRequestTimed(request, answer, state_->times.defaultTimeout);
}

std::error_code JsonManager::ProcessRequestTimed(const JsonValue& request, JsonValue& answer, milliseconds timeout) {
  std::optional<std::string> text = WriteJson(request);
  if (!text) {
    WebLog(kError, "%sProcessRequest failed encode %v (%v): %v", LogHeader(), "request", "JSON value",
           "a number is NaN or infinite");
    return MakeError(LinkError::kJsonParsing);
  }
  *text += '\n';
  std::string line;
  if (std::error_code error = ProcessRequestStringTimed(*text, timeout, line)) return error;
  if (IsErrorAnswer(line)) {
    WebLog(kError, "%sProcessRequest: returned error for %s : %s", LogHeader(), LoggedText(*text, *text),
           LoggedText(*text, line));
    return MakeError(LinkError::kServerError);
  }
  std::string parseError;
  JsonValue decoded;
  if (!ParseJson(line, decoded, &parseError)) {
    WebLog(kError, "%sProcessRequest: decode error %v in %s", LogHeader(), parseError, LoggedText(*text, line));
    return MakeError(LinkError::kJsonParsing);
  }
  answer = std::move(decoded);
  return {};
}

std::error_code JsonManager::ProcessRequestString(const std::string& request, std::string& answer) {
  return ProcessRequestStringTimed(request, state_->times.defaultTimeout, answer);
}

std::error_code JsonManager::ProcessRequestStringTimed(const std::string& request, milliseconds timeout,
                                                       std::string& answer) {
  const auto deadline = Clock::now() + timeout;
  std::shared_ptr<Reply> reply;
  if (std::error_code error = state_->HandOver(request, deadline, reply)) return error;
  return state_->WaitAnswer(*reply, deadline, answer);
}

void JsonManager::RestartConnections() { state_->conn->CloseAll(); }

uint64_t JsonManager::Connects() const {
  std::lock_guard lock(state_->mutex);
  return state_->connects;
}

bool JsonManager::Ended() const {
  std::lock_guard lock(state_->mutex);
  return state_->ended;
}

bool JsonManager::WaitConnected(bool wanted, milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->connected == wanted || state_->ended; });
}

namespace {

// Sends {"<key>":""} and gives the text of the same member of the answer.
std::error_code AskSpecial(JsonManager& manager, milliseconds timeout, const char* key, std::string& text) {
  JsonValue request(rapidjson::kObjectType);
  request.AddMember(rapidjson::StringRef(key), JsonValue(rapidjson::kStringType), JsonAlloc());
  JsonValue answer;
  if (std::error_code error = manager.ProcessRequestTimed(request, answer, timeout)) return error;
  if (!answer.IsObject()) return MakeError(LinkError::kJsonParsing);
  auto member = answer.FindMember(key);
  if (member == answer.MemberEnd() || !member->value.IsString()) return MakeError(LinkError::kJsonParsing);
  text.assign(member->value.GetString(), member->value.GetStringLength());
  return {};
}

std::error_code GetEncoded(JsonManager& manager, milliseconds timeout, const char* key, const char* what,
                           std::string& bytes) {
  bytes.clear();
  std::string text;
  if (std::error_code error = AskSpecial(manager, timeout, key, text)) {
    WebLog(kError, std::string("%sCan not get ") + what + " from port %s", manager.LogHeader(), manager.GetName());
    return error;
  }
  std::optional<std::string> decoded = Base64Decode(text);
  if (!decoded) {
    WebLog(kError, std::string("%sCan not decode ") + what + " from port %s", manager.LogHeader(), manager.GetName());
    return MakeError(LinkError::kBadBase64);
  }
  bytes = std::move(*decoded);
  return {};
}

}  // namespace

std::error_code GetVarsXML(JsonManager& manager, milliseconds timeout, std::string& xml) {
  std::error_code error = AskSpecial(manager, timeout, "_vars_xml", xml);
  if (error) WebLog(kError, "%sCan not get vars.xml from port %s", manager.LogHeader(), manager.GetName());
  return error;
}

std::error_code GetImage(JsonManager& manager, milliseconds timeout, std::string& bytes) {
  return GetEncoded(manager, timeout, "_image", "Image", bytes);
}

std::error_code GetIco(JsonManager& manager, milliseconds timeout, std::string& bytes) {
  return GetEncoded(manager, timeout, "_ico", "Ico", bytes);
}

}  // namespace brelvox::web
