// An instance made through the C interface with its update loop running on
// a thread of its own, its JSON clients and, when asked for, its JSON port.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "brelvoxa.h"
#include "capi/instance_access.h"
#include "core/json.h"
#include "tests/capi/capi_fixture.h"

namespace brelvox::test {

struct ClientDeleter {
  void operator()(brelvoxa_client* client) const { brelvoxa_DeleteClient(client); }
};
using ClientHandle = std::unique_ptr<brelvoxa_client, ClientDeleter>;

// One request through brelvoxa_ProcessJson; needSave gets the flag.
inline std::string Ask(brelvoxa_client* client, const std::string& request, int32_t* needSave = nullptr) {
  char* answer = brelvoxa_ProcessJson(client, request.c_str(), needSave);
  std::string text = answer ? answer : "(null)";
  brelvoxa_FreeJsonAnswer(answer);
  return text;
}

inline JsonValue Parsed(const std::string& text) {
  JsonValue value;
  EXPECT_TRUE(ParseJson(text, value)) << text.substr(0, 200);
  return value;
}

class Station {
 public:
  // storage: a directory, or empty for volatile memory. port 0: no JSON port.
  explicit Station(const std::filesystem::path& storage = {},
                   const std::vector<std::pair<std::string, std::string>>& options = {}, uint16_t port = 0) {
    ParametersHandle parameters = MakeParameters(options);
    const std::string path = storage.string();
    instance_.reset(brelvoxa_InitProcess3(path.empty() ? nullptr : path.c_str(), parameters.get(), 64));
    if (!instance_) return;
    brelvoxa_instance* handle = instance_.get();
    loop_ = std::thread([handle, port] { brelvoxa_StartUpdateThread(handle, port); });
    ready_ = brelvoxa_WaitUpdateThreadReady(handle, 5000) == 0;
  }
  ~Station() { Stop(); }
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  void Stop() {
    if (!loop_.joinable()) return;
    brelvoxa_StopUpdateThread(instance_.get());
    loop_.join();
  }
  bool Ready() const { return ready_; }
  brelvoxa_instance* Handle() const { return instance_.get(); }
  CInstance& Instance() const { return *capi::FromHandle(instance_.get()); }
  ClientHandle NewClient() const { return ClientHandle(brelvoxa_NewClient(instance_.get())); }

 private:
  InstanceHandle instance_;
  std::thread loop_;
  bool ready_ = false;
};

}  // namespace brelvox::test
