// airhost run as the JSON-port peer of the process link: raw mode on an input
// that never delivers, a temporary storage, the port on 127.0.0.1; stopped by
// its pid.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace brelvox::test {

// Each probe is a real connection, closed again without sending a byte, so the peer sees it come
// and go.
inline bool PortAnswers(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// Owns the child process, its directory and the input pipe. It can't be copied, since a second
// destructor would stop the same pid and delete the same directory.
class PeerProcess {
 public:
  // dirPrefix: the start of the private directory's path.
  PeerProcess(std::string program, int port, const std::string& dirPrefix, std::vector<std::string> extra = {})
      : program_(std::move(program)),
        dir_(dirPrefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(port)),
        port_(port) {
    // The name is unique only by pid and port, so an earlier run may have left a directory with
    // the same one.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "st" / "state");
    fifo_ = dir_ / "input.fifo";
    ::mkfifo(fifo_.c_str(), 0600);
    // Opened for reading and writing, the pipe always has a writer. Without it the child's
    // read-only open of the pipe would block, and later its reads would meet the end of input. It
    // must therefore be open before Start().
    holder_ = ::open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
    Start(std::move(extra));
  }
  ~PeerProcess() {
    // The child has to be gone before its pipe is closed and its directory removed.
    Stop();
    if (holder_ >= 0) ::close(holder_);
    std::filesystem::remove_all(dir_);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Starts the program and waits (at most 20 s) until its port answers.
  void Start(std::vector<std::string> extra) {
    std::vector<std::string> args = {program_, "-vvvvv", "-r", "-D", (dir_ / "st").string(), "-J",
                                     "127.0.0.1", "-j", std::to_string(port_)};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // argv points into the strings of args, which must not change from here until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, fifo_.c_str(), O_RDONLY, 0);
    const std::string err = (dir_ / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Appending keeps the output of earlier runs when Start() follows Stop(), so Err() returns all
    // of it.
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // The child gets an empty environment, so the tester's own variables can't change its
    // behaviour.
    char* env[] = {nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A failed spawn ends the wait at once. Start() reports neither that nor a timeout; callers
    // ask Running().
    while (pid_ > 0 && !PortAnswers(port_) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Clearing the pid makes a second Stop() do nothing, as when the destructor follows an
    // explicit call.
    pid_ = -1;
  }

  // pid_ stays set when the child exits by itself, so the port is asked as well.
  bool Running() const { return pid_ > 0 && PortAnswers(port_); }
  int Port() const { return port_; }
  std::string Err() const {
    std::ifstream in(dir_ / "stderr.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string program_;
  std::filesystem::path dir_;
  std::filesystem::path fifo_;
  int port_;
  int holder_ = -1;
  pid_t pid_ = -1;
};

}  // namespace brelvox::test
