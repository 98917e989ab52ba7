// The link manager: keeps one connection of a factory open for the life of a
// server, reconnects it after a drop and pairs each request with its own
// answer under a time-out.
#pragma once

#include <cstdint>

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <system_error>

#include "core/json.h"
#include "web/server/process_link.h"

namespace brelvox::web {

using std::chrono::milliseconds;

struct JsonManagerTimes {
  // A caller's wait for the hand-over and the answer.
  milliseconds defaultTimeout{5000};
  // The pause before reconnecting.
  milliseconds reconnectDelay{1000};
  // An answer still missing this long after its request was written closes
  // the connection.
  milliseconds answerTimeout{6000};
  // Over a network link, a connection with no request for this long carries
  // a small one: the instance's port ends connections silent for ten
  // minutes. 0: never.
  milliseconds keepAlive{300000};
};

// True for an answer that starts, after white space, with an object whose
// first member is "ERROR".
bool IsErrorAnswer(std::string_view answer);

class JsonManager {
 public:
  // Starts the connection task at once. The manager's own token is a child
  // of managerToken; processToken also ends it and bounds each connect.
  JsonManager(std::stop_token processToken, std::stop_token managerToken, std::shared_ptr<Conn> conn,
              JsonManagerTimes times = {});
  ~JsonManager();
  JsonManager(const JsonManager&) = delete;
  JsonManager& operator=(const JsonManager&) = delete;

  // Hands a request over and keeps its answer for GetAnswer, replacing an
  // earlier one; does not wait for the answer.
  void AskCommand(const std::string& request);
  // Ends the manager and waits for all its threads.
  void Close();
  std::error_code GetAnswer(std::string& answer);
  std::error_code GetAnswerTimed(milliseconds timeout, std::string& answer);
  std::string GetName() const;
  bool IsConnected() const;
  // How many times the manager has connected so far.
  uint64_t Connects() const;
  // True once the manager has ended (closed or its token cancelled).
  bool Ended() const;
  std::string LogHeader() const;
  // Encodes the request, rejects an error answer and decodes the answer.
  std::error_code ProcessRequest(const JsonValue& request, JsonValue& answer);
  std::error_code ProcessRequestTimed(const JsonValue& request, JsonValue& answer, milliseconds timeout);
  std::error_code ProcessRequestString(const std::string& request, std::string& answer);
  // One time-out covers the hand-over and the wait for the answer.
  std::error_code ProcessRequestStringTimed(const std::string& request, milliseconds timeout, std::string& answer);
  // Drops the connection; the manager reconnects after the pause.
  void RestartConnections();
  // Waits until the connected state equals wanted or the manager has ended;
  // false after the time-out.
  bool WaitConnected(bool wanted, milliseconds timeout);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The three special requests. The page generator passes 4 s.
std::error_code GetVarsXML(JsonManager& manager, milliseconds timeout, std::string& xml);
std::error_code GetImage(JsonManager& manager, milliseconds timeout, std::string& bytes);
std::error_code GetIco(JsonManager& manager, milliseconds timeout, std::string& bytes);

}  // namespace brelvox::web
