#include "Shared/Core/InternetProtocol.h"

#include <locale.h>
#include <wctype.h>

#include <exception>
#include <utility>

#include "Shared/Core/UnicodeCase.h"
#include "Shared/Core/Utf.h"

namespace tolvane {
namespace {

constexpr char kInvalidIdentifier[] = "The Internet Protocol selected is not a valid protocol identifier";

struct TRegistryState {
  struct Entry {
    std::string Name;
    TInternetProtocol* Component;
  };
  std::vector<Entry> Entries;
  std::shared_ptr<IUrlService> Service;
  TUrlServiceProvider Provider;
};

// Created on first use, so it exists before any component whatever the order of static
// initialisation, and never destroyed, so a component that outlives main() can still leave.
TRegistryState& State() {
  static auto* state = new TRegistryState;
  return *state;
}

std::vector<TRegistryState::Entry>::iterator FindEntry(std::string_view name) {
  auto& entries = State().Entries;
  for (auto it = entries.begin(); it != entries.end(); ++it)
    if (unicase::SameText(it->Name, name)) return it;
  return entries.end();
}

// Unicode classes without a dependency: the C library's C.UTF-8 locale knows them. Where that
// locale is missing, code points from U+00C0 outside the blocks of punctuation, symbols and
// private use count as letters.
locale_t Utf8Locale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

bool IsWideLetter(char32_t cp) {
  if (const locale_t loc = Utf8Locale()) return iswalpha_l(static_cast<wint_t>(cp), loc) != 0;
  if (cp == 0xAA || cp == 0xB5 || cp == 0xBA) return true;
  if (cp < 0xC0 || cp == 0xD7 || cp == 0xF7) return false;
  if (cp >= 0x2000 && cp <= 0x2BFF) return false;
  if (cp >= 0x3000 && cp <= 0x303F) return false;
  if (cp >= 0xD800 && cp <= 0xF8FF) return false;
  if (cp >= 0xFE00 && cp <= 0xFFFF) return false;
  return cp <= 0x10FFFF && cp < 0xE0000;
}

bool IsWideDigit(char32_t cp) {
  if (const locale_t loc = Utf8Locale()) return iswdigit_l(static_cast<wint_t>(cp), loc) != 0;
  return false;
}

bool IsAsciiLetter(char32_t cp) { return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'); }

}  // namespace

std::recursive_mutex& RegistryLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

// ---- TInternetProtocol ----

TInternetProtocol::TInternetProtocol() : FOwnerThread(std::this_thread::get_id()) {}

TInternetProtocol::~TInternetProtocol() {
  try {
    SetActive(false);
  } catch (...) {
    // Unregistering raises nothing of its own; a destructor must not throw in any case.
  }
}

void TInternetProtocol::SetActive(bool value) {
  if (value == FActive) return;
  if (!value) {
    TProtocolRegistry::Unregister(FProtocol);
  } else if (!FLoading) {
    TProtocolRegistry::Register(FProtocol, *this);
  }
  FActive = value;
}

void TInternetProtocol::SetProtocol(const std::string& value) {
  if (!IsValidIdentifier(value)) throw EInternetException(kInvalidIdentifier);
  const bool wasActive = FActive;
  try {
    SetActive(false);
  } catch (...) {
    FProtocol = value;
    SetActive(wasActive);
    throw;
  }
  FProtocol = value;
  SetActive(wasActive);
}

void TInternetProtocol::Loaded() {
  if (!FLoading) return;
  FLoading = false;
  if (FActive) {
    // Active was recorded while loading; registration happens now, and a failure undoes it.
    FActive = false;
    SetActive(true);
  }
}

void TInternetProtocol::HandleRequest(const std::string& request,
                                      std::unique_ptr<TServedContent>& content) {
  if (OnRequestStream) OnRequestStream(*this, request, content);
}

bool TInternetProtocol::IsValidIdentifier(std::string_view name) {
  if (name.empty()) return false;
  std::size_t pos = 0;
  bool first = true;
  while (pos < name.size()) {
    const std::size_t start = pos;
    const char32_t cp = utf::NextCodePoint(name, pos);
    if (cp == utf::kReplacement && pos - start == 1) return false;  // not UTF-8
    bool ok;
    if (cp < 0x80) {
      ok = IsAsciiLetter(cp) || cp == '_' || (!first && cp >= '0' && cp <= '9');
    } else {
      ok = IsWideLetter(cp) || (!first && IsWideDigit(cp));
    }
    if (!ok) return false;
    first = false;
  }
  return true;
}

// ---- TProtocolRegistry ----

void TProtocolRegistry::SetUrlServiceProvider(TUrlServiceProvider provider) {
  std::lock_guard lock(RegistryLock());
  State().Provider = std::move(provider);
}

TInternetProtocol* TProtocolRegistry::Find(std::string_view scheme) {
  std::lock_guard lock(RegistryLock());
  const auto it = FindEntry(scheme);
  return it == State().Entries.end() ? nullptr : it->Component;
}

std::size_t TProtocolRegistry::Count() {
  std::lock_guard lock(RegistryLock());
  return State().Entries.size();
}

bool TProtocolRegistry::HasUrlService() {
  std::lock_guard lock(RegistryLock());
  return State().Service != nullptr;
}

void TProtocolRegistry::Register(const std::string& name, TInternetProtocol& component) {
  std::lock_guard lock(RegistryLock());
  TRegistryState& state = State();
  // The newest activation wins; the displaced component reads as inactive.
  if (const auto it = FindEntry(name); it != state.Entries.end()) it->Component->SetActive(false);
  if (state.Entries.empty()) {
    std::shared_ptr<IUrlService> service = state.Provider ? state.Provider() : nullptr;
    if (!service)
      throw EInternetException("No URL service is available to register the protocol \"" + name + "\"");
    state.Service = std::move(service);
  }
  state.Entries.push_back({name, &component});
  try {
    state.Service->RegisterNameSpace(name);
  } catch (...) {
    // As with the system's own registration: the component stays registered, and its URLs
    // simply never arrive.
  }
}

void TProtocolRegistry::Unregister(const std::string& name) {
  std::lock_guard lock(RegistryLock());
  TRegistryState& state = State();
  const auto it = FindEntry(name);
  if (it == state.Entries.end()) return;
  try {
    state.Service->UnregisterNameSpace(it->Name);
  } catch (...) {
    // Not examined: the entry goes in any case.
  }
  state.Entries.erase(it);
  if (state.Entries.empty()) state.Service.reset();
}

std::unique_ptr<TServedContent> TProtocolRegistry::Request(const std::string& url) {
  const std::size_t colon = url.find(':');
  const std::string scheme = colon == std::string::npos ? std::string() : url.substr(0, colon);
  const std::string request = colon == std::string::npos ? url : url.substr(colon + 1);

  std::unique_ptr<TServedContent> content;
  std::shared_ptr<IUrlService> service;
  {
    // Only the lookup runs under the lock: waiting for the main thread while holding it would
    // block the main thread for good the moment it (un)registers a scheme.
    std::lock_guard lock(RegistryLock());
    const auto it = FindEntry(scheme);
    if (it == State().Entries.end()) return nullptr;
    if (it->Component->OwnerThread() != std::this_thread::get_id()) service = State().Service;
  }

  if (!service) {
    // On the component's own thread (also from inside a request event): a direct call. The
    // component cannot go away meanwhile, since only this thread destroys it; it is looked up
    // again because the handler of an earlier request may have changed the registry.
    if (TInternetProtocol* component = Find(scheme)) component->HandleRequest(request, content);
    return content;
  }

  std::exception_ptr error;
  service->InvokeOnMainThread([&] {
    try {
      // Looked up again on the main thread, where components are destroyed: the one found
      // stays alive for the whole event, and a scheme unregistered meanwhile is not delivered.
      if (TInternetProtocol* component = Find(scheme)) component->HandleRequest(request, content);
    } catch (...) {
      error = std::current_exception();
    }
  });
  if (error) std::rethrow_exception(error);
  return content;
}

void TProtocolRegistry::Shutdown() {
  std::lock_guard lock(RegistryLock());
  while (!State().Entries.empty()) State().Entries.front().Component->SetActive(false);
}

}  // namespace tolvane
