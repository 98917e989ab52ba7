// Name lookups that never block the update loop. A lookup block is shared by
// the transfer that asked and by the running lookup: the lookup finishes on a
// thread of its own, stores its result and wakes the loop through the block's
// event, but only while the transfer is still attached to the block.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct event;

namespace brelvox::services {

class CNameLookup {
 public:
  explicit CNameLookup(std::string host) : host_(std::move(host)) {}
  CNameLookup(const CNameLookup&) = delete;
  CNameLookup& operator=(const CNameLookup&) = delete;
  ~CNameLookup();

  const std::string& Host() const { return host_; }
  // Any thread: stores the result (a getaddrinfo error code, 0 for success,
  // and the numeric addresses) and wakes the loop while attached.
  void Finish(int error, std::vector<std::string> addresses);
  // Update thread: the stored result.
  int Error() const;
  std::vector<std::string> TakeAddresses();

  // The wake event is attached until Detach; after it a late finish only
  // stores its result. Detach runs the backend's cancel once.
  void Attach(event* wake);
  void Detach();
  // Set by the backend before it starts; runs at most once, from Detach.
  std::function<void()> cancel;
  // What the backend keeps with the block (the system request and its
  // result); released with the block's last share.
  std::shared_ptr<void> backendState;

 private:
  mutable std::mutex lock_;
  std::string host_;
  event* wake_ = nullptr;
  bool finished_ = false;
  int error_ = 0;
  std::vector<std::string> addresses_;
};

// Starts a lookup of block->Host(); the backend calls Finish exactly once
// unless its cancel succeeded first.
using LookupBackend = std::function<void(const std::shared_ptr<CNameLookup>& block)>;

// The system resolver (getaddrinfo_a, completion on a thread of its own).
LookupBackend SystemLookupBackend();

// Lookup results as the HTTP client passes them on.
inline constexpr int kDnsOk = 0;
inline constexpr int kDnsNotExist = 3;
inline constexpr int kDnsNoData = 70;
inline constexpr int kDnsUnknown = 66;
int DnsCodeForError(int getaddrinfoError);

}  // namespace brelvox::services
