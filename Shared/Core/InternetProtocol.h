// The protocol component: while active, every request for a URL of its scheme, made anywhere
// in the process, reaches its OnRequestStream event on the main thread, and the content that the
// event hands back is the answer for that URL.
//
// The component knows no browser engine. It registers its scheme in the process-wide protocol
// registry, and the registry passes registrations on to a URL service (IUrlService), which the
// engine's layer supplies: that service is what makes the engine ask for such URLs, and what
// runs a request on the main thread when the engine asks from another thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Shared/Core/ServedContent.h"

namespace tolvane {

class EInternetException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TInternetProtocol;

// The request event. request is the URL's text after its first ":" (for tvp://site/a.html it is
// //site/a.html), escapes not decoded. The handler sets content to the answer, or leaves it
// null when there is none; from then on the content belongs to the caller.
using TProtocolRequest = std::function<void(TInternetProtocol& sender, const std::string& request,
                                            std::unique_ptr<TServedContent>& content)>;

// The engine's side of the registry.
class IUrlService {
public:
  virtual ~IUrlService() = default;
  // From now on the engine asks TProtocolRegistry::Request for URLs of scheme. Called under
  // RegistryLock on the main thread. Failures are not reported: such URLs simply never arrive.
  virtual void RegisterNameSpace(const std::string& scheme) = 0;
  // The registry no longer holds scheme (the engine may keep asking; such requests fail).
  virtual void UnregisterNameSpace(const std::string& scheme) = 0;
  // Runs fn on the main thread and returns when it has run; throws when the main thread did not
  // take it up in time (fn then never runs). Called from other threads only, never with
  // RegistryLock held.
  virtual void InvokeOnMainThread(const std::function<void()>& fn) = 0;
};

// Gives the URL service; called for the first registration after the registry was empty.
// A null result means there is none: the activation fails with EInternetException.
using TUrlServiceProvider = std::function<std::shared_ptr<IUrlService>()>;

class TInternetProtocol {
public:
  // Inactive, Protocol "private", no event handler; belongs to the calling (main) thread.
  TInternetProtocol();
  // Deactivates (unregistering the scheme).
  virtual ~TInternetProtocol();
  TInternetProtocol(const TInternetProtocol&) = delete;
  TInternetProtocol& operator=(const TInternetProtocol&) = delete;

  bool Active() const { return FActive; }
  // true registers Protocol (displacing a component active under the same name, whatever its
  // case); false unregisters it. Throws EInternetException when no URL service is available,
  // leaving Active false.
  void SetActive(bool value);

  const std::string& Protocol() const { return FProtocol; }
  // value must be a letter or "_" followed by letters, digits or "_"; otherwise
  // EInternetException "The Internet Protocol selected is not a valid protocol identifier" and
  // nothing changes. On an active component the registration moves to the new name.
  void SetProtocol(const std::string& value);

  // While loading, setting Active registers nothing; Loaded registers if Active is true.
  void BeginLoading() { FLoading = true; }
  void Loaded();

  // Raises OnRequestStream (does nothing without a handler). Main thread only.
  void HandleRequest(const std::string& request, std::unique_ptr<TServedContent>& content);

  std::thread::id OwnerThread() const { return FOwnerThread; }

  // A letter is an ASCII letter or a code point from U+0080 that the C.UTF-8 locale classes as
  // alphabetic (which also admits digits of other scripts); a digit is 0-9 or such a code point.
  static bool IsValidIdentifier(std::string_view name);

  TProtocolRequest OnRequestStream;

private:
  bool FActive = false;
  bool FLoading = false;
  std::string FProtocol = "private";
  std::thread::id FOwnerThread;
};

// The re-entrant lock around the registry and its URL service.
std::recursive_mutex& RegistryLock();

// The process-wide registry of active protocol components: (name, component) pairs, names
// compared without regard to case, newest activation wins.
class TProtocolRegistry {
public:
  TProtocolRegistry() = delete;

  static void SetUrlServiceProvider(TUrlServiceProvider provider);

  // Whether a component is active under scheme (any case); its current registrant or null.
  static TInternetProtocol* Find(std::string_view scheme);
  static std::size_t Count();
  // Whether the URL service is held (exactly while the registry is not empty).
  static bool HasUrlService();

  // The protocol handler's start of a request: splits url at its first ":", finds the
  // component of the scheme and has it raise its event on the main thread (waiting for it when
  // called from another thread, without holding RegistryLock meanwhile). Returns the content,
  // or null when the scheme is not registered or the event gave nothing. What the event throws
  // passes through, as does the URL service's failure to reach the main thread.
  static std::unique_ptr<TServedContent> Request(const std::string& url);

  // Deactivates every component that is still registered (end of the program).
  static void Shutdown();

private:
  friend class TInternetProtocol;
  static void Register(const std::string& name, TInternetProtocol& component);
  static void Unregister(const std::string& name);
};

}  // namespace tolvane
