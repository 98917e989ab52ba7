// The process link: a factory of connections to a processing instance, each
// a byte stream of JSON command lines (one request written, one answer line
// read back).
#pragma once

#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <system_error>

namespace brelvox::web {

class ConnInstance {
 public:
  virtual ~ConnInstance() = default;
  // Closes once; a second close reports an error.
  virtual std::error_code Close() = 0;
  // Bytes of the answer lines, each answer ending with "\n", in request order.
  virtual std::error_code Read(char* buffer, size_t size, size_t& count) = 0;
  // One request (one JSON text, with or without its line end).
  virtual std::error_code Write(const char* bytes, size_t size, size_t& count) = 0;
};

class Conn {
 public:
  virtual ~Conn() = default;
  // Closes every connection this factory opened that is still open.
  virtual void CloseAll() = 0;
  // `connect` bounds the opening; when `life` is cancelled the connection
  // closes itself.
  virtual std::error_code Connect(std::stop_token connect, std::stop_token life,
                                  std::shared_ptr<ConnInstance>& connection) = 0;
  virtual bool IsLocalConnection() const = 0;
  virtual std::string LogHeader() const = 0;
  virtual void SetLogHeader(const std::string& header) = 0;
  virtual std::string String() const = 0;
};

}  // namespace brelvox::web
