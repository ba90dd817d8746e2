// Small owning handles for GLib values, so that no code pairs g_object_ref/unref by hand.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace tolvane {

// Owns one reference to a GObject (or any type whose instances are GObjects).
template <typename T>
class TGObjectPtr {
public:
  TGObjectPtr() = default;
  // Takes over a reference the caller owns (a "transfer full" return value).
  static TGObjectPtr Adopt(T* object) {
    TGObjectPtr p;
    p.FObject = object;
    return p;
  }
  // Adds a reference of its own (a "transfer none" value); a floating reference is sunk.
  static TGObjectPtr Ref(T* object) {
    TGObjectPtr p;
    p.FObject = object ? static_cast<T*>(g_object_ref_sink(object)) : nullptr;
    return p;
  }
  ~TGObjectPtr() { Reset(); }
  TGObjectPtr(const TGObjectPtr& o) : FObject(o.FObject ? static_cast<T*>(g_object_ref(o.FObject)) : nullptr) {}
  TGObjectPtr& operator=(const TGObjectPtr& o) {
    if (this != &o) {
      TGObjectPtr c(o);
      Swap(c);
    }
    return *this;
  }
  TGObjectPtr(TGObjectPtr&& o) noexcept : FObject(std::exchange(o.FObject, nullptr)) {}
  TGObjectPtr& operator=(TGObjectPtr&& o) noexcept {
    if (this != &o) {
      Reset();
      FObject = std::exchange(o.FObject, nullptr);
    }
    return *this;
  }

  T* Get() const { return FObject; }
  T* operator->() const { return FObject; }
  explicit operator bool() const { return FObject != nullptr; }
  void Reset() {
    if (FObject) g_object_unref(std::exchange(FObject, nullptr));
  }
  // Hands the reference to the caller.
  T* Release() { return std::exchange(FObject, nullptr); }
  void Swap(TGObjectPtr& o) noexcept { std::swap(FObject, o.FObject); }

private:
  T* FObject = nullptr;
};

// Owns a value freed with g_free (strings from GLib).
struct TGFree {
  void operator()(void* p) const { g_free(p); }
};
using TGCharPtr = std::unique_ptr<char, TGFree>;

// Owns a GBytes, GError or similar boxed value with its own free function.
template <typename T, void (*Free)(T*)>
struct TGBoxedDeleter {
  void operator()(T* p) const {
    if (p) Free(p);
  }
};
using TGBytesPtr = std::unique_ptr<GBytes, TGBoxedDeleter<GBytes, g_bytes_unref>>;
using TGErrorPtr = std::unique_ptr<GError, TGBoxedDeleter<GError, g_error_free>>;

}  // namespace tolvane
