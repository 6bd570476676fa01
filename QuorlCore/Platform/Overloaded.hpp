#pragma once

namespace quorl {

// One visitor of a std::variant from a lambda per case.
template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

} // namespace quorl
