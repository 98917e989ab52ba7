#include "web/server/certificate_reloader.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/regular_file.h"

namespace brelvox::web {

struct KeyPair {
  X509* certificate = nullptr;
  STACK_OF(X509)* chain = nullptr;
  EVP_PKEY* key = nullptr;
  ~KeyPair() {
    X509_free(certificate);
    sk_X509_pop_free(chain, X509_free);
    EVP_PKEY_free(key);
  }
};

namespace {

// A key that needs a pass phrase is refused: without a callback the library
// would ask for one on the terminal or, without one, on standard input.
int NoPassphrase(char*, int, int, void*) { return -1; }

// A regular file of at most 1 MiB in memory: a FIFO or a device is refused, never waited on.
std::unique_ptr<BIO, decltype(&BIO_free)> ReadPem(const std::string& path, std::string& text) {
  OpenedFile opened;
  if (ReadRegularFile(path.c_str(), FileLinks::kFollow, 1 << 20, text, opened) != ReadFileOutcome::kRead)
    return {nullptr, BIO_free};
  return {BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free};
}

std::shared_ptr<KeyPair> ReadPair(const std::string& certificate, const std::string& private_key) {
  auto pair = std::make_shared<KeyPair>();
  std::string certificate_text, key_text;
  auto certs = ReadPem(certificate, certificate_text);
  auto key = ReadPem(private_key, key_text);
  if (!certs || !key) return nullptr;
  pair->certificate = PEM_read_bio_X509(certs.get(), nullptr, NoPassphrase, nullptr);
  pair->key = PEM_read_bio_PrivateKey(key.get(), nullptr, NoPassphrase, nullptr);
  if (!pair->certificate || !pair->key || X509_check_private_key(pair->certificate, pair->key) != 1) return nullptr;
  pair->chain = sk_X509_new_null();
  while (X509* more = PEM_read_bio_X509(certs.get(), nullptr, NoPassphrase, nullptr))
    sk_X509_push(pair->chain, more);
  return pair;
}

int InstallPair(SSL* ssl, void* argument) {
  auto pair = static_cast<CertificateReloader*>(argument)->Current();
  if (!pair) return 0;
  if (SSL_use_certificate(ssl, pair->certificate) != 1 || SSL_use_PrivateKey(ssl, pair->key) != 1 ||
      SSL_set1_chain(ssl, pair->chain) != 1)
    return 0;
  return 1;
}

}  // namespace

CertificateReloader::CertificateReloader(const std::string& certificate, const std::string& private_key,
                                         std::string& error) {
  std::error_code code;
  const std::filesystem::path cert_path = std::filesystem::absolute(certificate, code);
  if (code) {
    error = certificate + ": " + code.message();
    return;
  }
  const std::filesystem::path key_path = std::filesystem::absolute(private_key, code);
  if (code) {
    error = private_key + ": " + code.message();
    return;
  }
  certificate_ = cert_path.string();
  private_key_ = key_path.string();
  inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (inotify_ < 0 || wake_ < 0) {
    error = std::string("watching certificate files: ") + std::strerror(errno);
    return;
  }
  for (const std::filesystem::path& file : {cert_path, key_path}) {
    const std::string directory = file.parent_path().string();
    if (inotify_add_watch(inotify_, directory.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE) < 0) {
      error = "watching " + directory + ": " + std::strerror(errno);
      return;
    }
  }
  Load();
  thread_ = std::thread([this] { Watch(); });
}

CertificateReloader::~CertificateReloader() {
  Stop();
  if (inotify_ >= 0) close(inotify_);
  if (wake_ >= 0) close(wake_);
}

void CertificateReloader::Stop() {
  if (!thread_.joinable()) return;
  const uint64_t one = 1;
  if (write(wake_, &one, sizeof one) != sizeof one) std::perror("certificate reloader wake");
  thread_.join();
}

std::shared_ptr<const KeyPair> CertificateReloader::Current() const {
  std::lock_guard<std::mutex> guard(lock_);
  return current_;
}

// What the two paths lead to now, links followed: a change below a link to
// another directory, or of a directory swapped in, sends no event here.
std::string CertificateReloader::Identity() const {
  std::string identity;
  for (const std::string& path : {certificate_, private_key_}) {
    struct stat status {};
    if (stat(path.c_str(), &status) == 0)
      identity += std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" +
                  std::to_string(status.st_size) + ":" + std::to_string(status.st_mtim.tv_sec) + "." +
                  std::to_string(status.st_mtim.tv_nsec) + ";";
    else
      identity += "-;";
  }
  return identity;
}

void CertificateReloader::Load() {
  identity_ = Identity();
  std::shared_ptr<const KeyPair> pair = ReadPair(certificate_, private_key_);
  if (!pair) return;
  std::lock_guard<std::mutex> guard(lock_);
  current_ = std::move(pair);
}

void CertificateReloader::Watch() {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
    const int ready = poll(fds, 2, 2000);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready == 0) {
      if (Identity() != identity_) Load();
      continue;
    }
    if (fds[1].revents) return;
    // Any entry counts: a file may be a link through another entry of its
    // directory (a renamed "..data" link, as mounted secrets change).
    bool changed = false;
    for (;;) {
      const ssize_t size = read(inotify_, buffer, sizeof buffer);
      if (size <= 0) break;
      changed = true;
    }
    if (changed) Load();
  }
}

void CertificateReloader::InstallOn(boost::asio::ssl::context& context) {
  SSL_CTX_set_cert_cb(context.native_handle(), InstallPair, this);
}

std::shared_ptr<boost::asio::ssl::context> NewTlsContext(CertificateReloader& reloader) {
  namespace ssl = boost::asio::ssl;
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  reloader.InstallOn(*context);
  return context;
}

}  // namespace brelvox::web
