// The HTTPS key pair, loaded from its two files and loaded again whenever an
// entry of their directories changes (so replace-by-rename and a renamed
// link the files pass through both work), and within 2 s when a file the
// paths lead to changed elsewhere (a link into another directory, a
// directory swapped). Only regular files are read, so a FIFO in their place
// is refused instead of waited on.
// A load that fails keeps the pair before; nothing is logged.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace brelvox::web {

struct KeyPair;

class CertificateReloader {
 public:
  // Loads the pair (a failure leaves none, so handshakes fail until a load
  // succeeds) and starts watching. Empty `error` on success.
  CertificateReloader(const std::string& certificate, const std::string& private_key, std::string& error);
  ~CertificateReloader();

  void Stop();
  // Installs the pair current at every handshake on the context.
  void InstallOn(boost::asio::ssl::context& context);
  std::shared_ptr<const KeyPair> Current() const;

 private:
  void Load();
  void Watch();
  std::string Identity() const;

  std::string certificate_;
  std::string private_key_;
  int inotify_ = -1;
  int wake_ = -1;
  std::thread thread_;
  std::string identity_;  // the watch thread's (and the constructor's) own
  mutable std::mutex lock_;
  std::shared_ptr<const KeyPair> current_;
};

// A TLS server context: TLS 1.2 at least, its key pair from the reloader.
std::shared_ptr<boost::asio::ssl::context> NewTlsContext(CertificateReloader& reloader);

}  // namespace brelvox::web
