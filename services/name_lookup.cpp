/*
 * Resolves host names through glibc's asynchronous getaddrinfo_a and hands the result to the loop.
 * The backend fills a SystemLookup, ties it to the block and starts the request; the notification
 * thread turns the result into address texts and calls Finish, which stores them and activates the
 * attached event. Detach cuts that last step and tries to cancel the request. The block's mutex
 * guards the result and the event pointer, as both threads use them.
 */
#include "services/name_lookup.h"

#include <arpa/inet.h>
#include <event2/event.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>

#include <cstring>

namespace brelvox::services {

CNameLookup::~CNameLookup() = default;

void CNameLookup::Finish(int error, std::vector<std::string> addresses) {
  std::lock_guard<std::mutex> hold(lock_);
  if (finished_) return;
  finished_ = true;
  error_ = error;
  addresses_ = std::move(addresses);
  // Activated under the lock, so once Detach has returned no finish can touch the event any more.
  if (wake_) event_active(wake_, EV_READ, 0);
}

int CNameLookup::Error() const {
  std::lock_guard<std::mutex> hold(lock_);
  return error_;
}

std::vector<std::string> CNameLookup::TakeAddresses() {
  std::lock_guard<std::mutex> hold(lock_);
  return std::move(addresses_);
}

void CNameLookup::Attach(event* wake) {
  std::lock_guard<std::mutex> hold(lock_);
  // Attaching does not look for a stored result: a lookup that finished earlier wakes nothing, so
  // attach before starting the backend.
  wake_ = wake;
}

void CNameLookup::Detach() {
  std::function<void()> stop;
  {
    std::lock_guard<std::mutex> hold(lock_);
    wake_ = nullptr;
    // Moved out under the lock and called after it, because the cancel takes the backend's own
    // lock and may drop a share of this block. A second Detach finds nothing to run.
    stop = std::move(cancel);
    cancel = nullptr;
  }
  if (stop) stop();
}

int DnsCodeForError(int error) {
  switch (error) {
    case 0:
      return kDnsOk;
    case EAI_NONAME:
    case EAI_SERVICE:
      return kDnsNotExist;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
      return kDnsNoData;
    // Temporary failures such as EAI_AGAIN end here too.
    default:
      return kDnsUnknown;
  }
}

namespace {

// The system request of one lookup. It pins its block until the
// notification has run, or until a cancel took the request back.
struct SystemLookup {
  gaicb request{};
  addrinfo hints{};
  sigevent notify{};
  std::string host;
  std::mutex lock;
  std::shared_ptr<CNameLookup> pin;
  ~SystemLookup() {
    if (request.ar_result) freeaddrinfo(request.ar_result);
  }
};

std::vector<std::string> AddressTexts(const addrinfo* list) {
  std::vector<std::string> texts;
  for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
    char buffer[INET6_ADDRSTRLEN] = {};
    // Stays null for any family other than IPv4 and IPv6, and such an entry is skipped.
    const void* address = nullptr;
    if (entry->ai_family == AF_INET) address = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
    if (entry->ai_family == AF_INET6) address = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
    if (address && inet_ntop(entry->ai_family, address, buffer, sizeof buffer)) texts.emplace_back(buffer);
  }
  return texts;
}

void OnSystemLookupDone(sigval value) {
  auto* lookup = static_cast<SystemLookup*>(value.sival_ptr);
  std::shared_ptr<CNameLookup> block;
  {
    std::lock_guard<std::mutex> hold(lookup->lock);
    // Taking the pin ends the cycle between block and request; the local share keeps both alive
    // until Finish has returned.
    block = std::move(lookup->pin);
  }
  if (!block) return;
  int error = gai_error(&lookup->request);
  block->Finish(error, error == 0 ? AddressTexts(lookup->request.ar_result) : std::vector<std::string>{});
}

}  // namespace

LookupBackend SystemLookupBackend() {
  return [](const std::shared_ptr<CNameLookup>& block) {
    auto lookup = std::make_shared<SystemLookup>();
    lookup->host = block->Host();
    lookup->hints.ai_family = AF_UNSPEC;
    // One socket type, so that an address is not listed once for each type.
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->hints.ai_protocol = IPPROTO_TCP;
    // The request only points to the name and the hints, so both live in the SystemLookup beside
    // it.
    lookup->request.ar_name = lookup->host.c_str();
    lookup->request.ar_request = &lookup->hints;
    lookup->notify.sigev_notify = SIGEV_THREAD;
    lookup->notify.sigev_notify_function = OnSystemLookupDone;
    lookup->notify.sigev_value.sival_ptr = lookup.get();
    lookup->pin = block;
    // Block and request now hold each other, which keeps the memory glibc works on valid even when
    // the transfer drops its share.
    block->backendState = lookup;
    SystemLookup* raw = lookup.get();
    block->cancel = [raw] {
      // Once taken back the request never notifies: drop its pin here.
      if (gai_cancel(&raw->request) == EAI_CANCELED) {
        std::lock_guard<std::mutex> hold(raw->lock);
        raw->pin.reset();
      }
    };
    gaicb* list[] = {&lookup->request};
    int started = getaddrinfo_a(GAI_NOWAIT, list, 1, &lookup->notify);
    if (started != 0) {
      {
        std::lock_guard<std::mutex> hold(lookup->lock);
        // A request that did not start sends no notification, so the pin is dropped and the error
        // finished here, on the caller's thread.
        lookup->pin.reset();
      }
      block->Finish(started, {});
    }
  };
}

}  // namespace brelvox::services
