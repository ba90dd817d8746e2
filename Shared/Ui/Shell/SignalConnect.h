// Connects a GLib signal to a member function, with the program's exception guard around it:
//
//   Connect<&TFindDialog::FindNext>(button, "clicked", this);
//
// The method takes every argument of the signal after the object that emits it, in the
// signal's order (GLib passes them by position, so none may be left out), and not the trailing
// user data; a pointer argument may be taken as a reference, and gboolean as bool, both ways. An exception that escapes the method is shown
// (TApplication::ShowException) and the handler returns Fallback, or a zero value, so that no
// C++ exception crosses back into GLib. The handler is connected with self as its data, so
// g_signal_handlers_disconnect_by_data(instance, self) takes it off again; the caller still
// disconnects before self goes.
#pragma once

#include <glib-object.h>

#include <type_traits>

#include "Shared/Ui/Shell/Application.h"

namespace tolvane {

namespace signal_connect {

// The C type that carries a C++ argument or result: a reference travels as a pointer, a bool as
// a gboolean.
template <typename A>
struct TCarrier {
  using Type = A;
  static A From(Type value) { return value; }
  static Type To(A value) { return value; }
};
template <typename A>
struct TCarrier<A&> {
  using Type = A*;
  static A& From(Type value) { return *value; }
};
template <>
struct TCarrier<void> {
  using Type = void;
};
template <>
struct TCarrier<bool> {
  using Type = gboolean;
  static bool From(Type value) { return value != FALSE; }
  static Type To(bool value) { return value ? TRUE : FALSE; }
};

template <auto Method, auto Fallback, typename Signature>
struct THandler;

template <auto Method, auto Fallback, typename R, typename T, typename... Args>
struct THandler<Method, Fallback, R (T::*)(Args...)> {
  using TResult = typename TCarrier<R>::Type;
  static TResult Call(gpointer, typename TCarrier<Args>::Type... args, gpointer self) noexcept {
    if constexpr (std::is_void_v<R>) {
      TApplication::Guard([&] { (static_cast<T*>(self)->*Method)(TCarrier<Args>::From(args)...); });
    } else {
      return TApplication::Guard(static_cast<TResult>(Fallback), [&] {
        return TCarrier<R>::To((static_cast<T*>(self)->*Method)(TCarrier<Args>::From(args)...));
      });
    }
  }
};

// A function of no object: it takes the object that emits the signal as well, first.
template <auto Function, auto Fallback, typename R, typename... Args>
struct THandler<Function, Fallback, R (*)(Args...)> {
  using TResult = typename TCarrier<R>::Type;
  static TResult Call(typename TCarrier<Args>::Type... args, gpointer) noexcept {
    if constexpr (std::is_void_v<R>) {
      TApplication::Guard([&] { Function(TCarrier<Args>::From(args)...); });
    } else {
      return TApplication::Guard(static_cast<TResult>(Fallback),
                                 [&] { return TCarrier<R>::To(Function(TCarrier<Args>::From(args)...)); });
    }
  }
};

struct TZero {
  template <typename V>
  constexpr explicit operator V() const { return V{}; }
};

}  // namespace signal_connect

// The same for a function that belongs to no object (Connect<&OnRequest>(view, "permission-request")):
// it takes every argument of the signal, the emitting object first, and no user data.
template <auto Function, auto Fallback = signal_connect::TZero{}>
gulong Connect(gpointer instance, const char* signal) {
  using THandler = signal_connect::THandler<Function, Fallback, decltype(Function)>;
  return g_signal_connect(instance, signal, G_CALLBACK(&THandler::Call), nullptr);
}

template <auto Method, auto Fallback = signal_connect::TZero{}, typename T>
gulong Connect(gpointer instance, const char* signal, T* self) {
  using THandler = signal_connect::THandler<Method, Fallback, decltype(Method)>;
  return g_signal_connect(instance, signal, G_CALLBACK(&THandler::Call), self);
}

// The same, run after the emitting object's own class handler: only when that handler did not
// stop the signal (a key the engine gave back as unhandled).
template <auto Method, auto Fallback = signal_connect::TZero{}, typename T>
gulong ConnectAfter(gpointer instance, const char* signal, T* self) {
  using THandler = signal_connect::THandler<Method, Fallback, decltype(Method)>;
  return g_signal_connect_after(instance, signal, G_CALLBACK(&THandler::Call), self);
}

}  // namespace tolvane
