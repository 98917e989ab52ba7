// A test server in a child process: its first output line is its port.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace brelvox::test {

// Runs a program whose first output line is its port; it ends when its
// standard input closes (or at the kill in the destructor).
class ChildServer {
 public:
  explicit ChildServer(std::vector<std::string> argv) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    FILE* output = fdopen(out[0], "r");
    char line[64] = {};
    if (output && fgets(line, sizeof line, output)) port_ = static_cast<uint16_t>(std::atoi(line));
    output_ = output;
  }
  ~ChildServer() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (output_) fclose(output_);
  }
  uint16_t Port() const { return port_; }
  std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port_) + path;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  FILE* output_ = nullptr;
  uint16_t port_ = 0;
};

inline std::string ServerScript() { return std::string(BRELVOX_SOURCE_DIR) + "/tests/support/http_test_server.py"; }

}  // namespace brelvox::test
