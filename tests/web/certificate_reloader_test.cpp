// The HTTPS key pair read from its files: a key protected by a pass phrase is
// refused without asking for the phrase anywhere.
#include "web/server/certificate_reloader.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tests/presets/temp_directory.h"

namespace brelvox::web {
namespace {

constexpr char kPhrase[] = "secret\n";

// Writes cert.pem (self-signed), plain.key and locked.key (the same key
// under the phrase "secret").
void WriteKeyPair(const std::filesystem::path& directory) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  ASSERT_TRUE(key);
  std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
  ASSERT_TRUE(certificate);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                             0);
  X509_set_issuer_name(certificate.get(), name);
  X509_set_pubkey(certificate.get(), key.get());
  ASSERT_GT(X509_sign(certificate.get(), key.get(), EVP_sha256()), 0);
  auto write = [&](const char* file, auto&& put) {
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new_file((directory / file).c_str(), "w"), BIO_free);
    ASSERT_TRUE(out);
    ASSERT_EQ(put(out.get()), 1);
  };
  write("cert.pem", [&](BIO* out) { return PEM_write_bio_X509(out, certificate.get()); });
  write("plain.key", [&](BIO* out) {
    return PEM_write_bio_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  write("locked.key", [&](BIO* out) {
    return PEM_write_bio_PKCS8PrivateKey(out, key.get(), EVP_aes_256_cbc(), const_cast<char*>("secret"), 6, nullptr,
                                         nullptr);
  });
}

// Standard input replaced by a pipe that holds the phrase and then ends.
class PhraseOnStandardInput {
 public:
  PhraseOnStandardInput() {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    EXPECT_EQ(write(ends[1], kPhrase, sizeof kPhrase - 1), static_cast<ssize_t>(sizeof kPhrase - 1));
    close(ends[1]);
    saved_ = dup(STDIN_FILENO);
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
  }
  ~PhraseOnStandardInput() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
    clearerr(stdin);
  }
  // What is left to read on standard input.
  static std::string Unread() {
    std::string text;
    char buffer[64];
    for (ssize_t n; (n = read(STDIN_FILENO, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    return text;
  }

 private:
  int saved_ = -1;
};

// A key under a pass phrase, and a FIFO in the key's place, are refused at
// once: neither standard input nor the FIFO is waited on.
TEST(CertificateReloader, AKeyUnderAPassPhraseIsRefusedWithoutReadingStandardInput) {
  test::TempDirectory directory;
  ASSERT_NO_FATAL_FAILURE(WriteKeyPair(directory.Root()));
  ASSERT_EQ(mkfifo((directory.Root() / "fifo.key").c_str(), 0600), 0);
  const std::string certificate = (directory.Root() / "cert.pem").string();
  for (const char* key : {"plain.key", "locked.key", "fifo.key"}) {
    SCOPED_TRACE(key);
    const bool usable = std::string(key) == "plain.key";
    PhraseOnStandardInput input;
    std::string error;
    CertificateReloader reloader(certificate, (directory.Root() / key).string(), error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(reloader.Current() != nullptr, usable);
    reloader.Stop();
    EXPECT_EQ(PhraseOnStandardInput::Unread(), kPhrase);
  }
}

}  // namespace
}  // namespace brelvox::web
