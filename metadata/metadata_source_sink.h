// The seam between a chain's metadata module and its source adapters (TCP
// server, URL poll, file watch or poll, script directory watch).
//
// The module owns at most one source object at a time and starts it through
// the factories below; an adapter owns every services object it makes
// (listener, sessions, request handle, timers, watch, reader) and releases
// them in its destructor. Everything here runs on the update thread.
//
// Lifetime rule: every callback an adapter hands to the services is wrapped
// with GuardedBy(sink.SourceToken(), ...). The module renews the token before
// it releases a source object and drops it before it is destroyed, so a late
// read, timer, session event or an HTTP completion reported from a handle's
// destructor does nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "params/settings.h"

namespace brelvox {

class CParameters;

namespace services {
class CEventServices;
class CFileWatch;
}  // namespace services

enum SourceEvent : int32_t {
  SourceConnected = 0,  // data: the source name (peer address, URL, file path)
  SourceData = 1,       // data: the received bytes, cut anywhere
  SourceClosed = 2,     // the connection ended
  SourceFailed = 3,     // text: the error text
};

// The most a source hands over in one piece: a file, an HTTP body, or a
// stream without a complete document.
inline constexpr size_t kMetadataMaxBytes = 16777216;

// What a source adapter calls on the module.
class IMetadataSourceSink {
 public:
  // The input dispatcher. A file read or an HTTP reply is one whole
  // connection: Connected, Data, Closed.
  virtual void OnSourceEvent(SourceEvent event, std::string_view data, std::string_view text) = 0;
  // status Error, error true, source_error = text; drops the flush timer and
  // any partial document; the source object stays.
  virtual void SetSourceError(const std::string& text) = 0;
  // status Running, error false, source_error empty (a listener that is up).
  virtual void SetSourceRunning() = 0;
  // The instance's services; valid while a source object lives.
  virtual services::CEventServices& Services() = 0;
  // The instance's options (Metadata_server_maxclient, _bind, _allow).
  virtual const CParameters& Options() const = 0;
  // Renewed whenever the source objects are released.
  virtual std::weak_ptr<const void> SourceToken() const = 0;

  // Script directory: scans it again (a scan that throws logs WARN "Can not
  // parse metadata script directory <dir>" and leaves no scripts) and
  // publishes known_scripts / has_known_scripts.
  virtual void RescanScripts(const std::string& directory) = 0;
  // The directory watch failed: has_known_scripts false.
  virtual void ScriptDirectoryFailed() = 0;

 protected:
  ~IMetadataSourceSink() = default;
};

// A running source. Destroying it stops it.
class IMetadataSource {
 public:
  virtual ~IMetadataSource() = default;
  // The File source reads in poll mode (the status shows the poll control).
  virtual bool PollMode() const { return false; }
};

// Wraps fn so that it runs only while token lives. fn returns nothing.
template <class F>
auto GuardedBy(std::weak_ptr<const void> token, F fn) {
  return [token = std::move(token), fn = std::move(fn)](auto&&... args) mutable {
    if (token.expired()) return;
    fn(std::forward<decltype(args)>(args)...);
  };
}

// Source factories, called by the module after it has released the previous
// source. A start that fails reports its text through SetSourceError and may
// return null. settings is the applied copy.
std::unique_ptr<IMetadataSource> StartTcpServerSource(IMetadataSourceSink& sink, const MetadataSettings& settings);
std::unique_ptr<IMetadataSource> StartUrlSource(IMetadataSourceSink& sink, const MetadataSettings& settings);
std::unique_ptr<IMetadataSource> StartFileSource(IMetadataSourceSink& sink, const MetadataSettings& settings);

// The watch of the script directory (watch_metadata_scripts): Created and
// Deleted ".lua" names rescan through the sink, Error calls
// ScriptDirectoryFailed. Null when the services give no watch.
std::shared_ptr<services::CFileWatch> WatchMetadataScripts(IMetadataSourceSink& sink, const std::string& directory);

}  // namespace brelvox
