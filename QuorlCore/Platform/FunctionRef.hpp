#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace quorl {

template <class Signature> class FunctionRef;

// A callable passed by reference for the length of one call: nothing is copied or allocated, so
// a caller can hand over a lambda that costs nothing unless it is called. An empty one calls
// nothing; `or_` gives the result to use then.
template <class R, class... Args> class FunctionRef<R(Args...)> {
 public:
  FunctionRef() = default;

  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> &&
           std::is_invocable_r_v<R, F&, Args...>)
      FunctionRef(F&& f) // NOLINT: implicit, as a lambda argument reads naturally
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* object, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<Args>(args)...);
        }) {}

  explicit operator bool() const { return call_ != nullptr; }
  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_ = nullptr;
  R (*call_)(void*, Args...) = nullptr;
};

} // namespace quorl
