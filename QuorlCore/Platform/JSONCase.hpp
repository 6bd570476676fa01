#pragma once

// Values of one of several cases, written as an object whose one member names the case and holds
// its payload.

#include "QuorlCore/Platform/FunctionRef.hpp"
#include "QuorlCore/Platform/JSON.hpp"

#include <cstddef>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

namespace quorl {

// Finds the member that names a case and hands its payload to `read` with the index of its name in
// `cases`; a failure inside `read` is reported at that member. Members that name no case are
// ignored, so a case this version does not define counts as none; none or more than one naming a
// case fail with "Invalid number of keys found, expected one.".
void readJSONCase(const JSONValue& v, std::span<const std::string_view> cases,
                  FunctionRef<void(std::size_t index, const JSONValue& payload)> read);

// A std::variant in that form: `names` are the cases in the variant's order, and
// `fields(f, payload)` lists a payload's members on a JSONObjectWriter or a JSONObjectReader, so
// one list serves both directions.
template <class Variant, class Fields>
void writeJSONCase(JSONWriter& w, std::span<const std::string_view> names, const Variant& value,
                   const Fields& fields) {
  JSONObjectWriter outer(w);
  w.key(names[value.index()]);
  std::visit([&](const auto& payload) { fields(JSONObjectWriter(w), payload); }, value);
}

template <class Variant, class Fields>
void readJSONCase(const JSONValue& v, std::span<const std::string_view> names, Variant& value,
                  const Fields& fields) {
  readJSONCase(v, names, [&](std::size_t index, const JSONValue& payload) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((index == I ? (void)(value =
                                [&] {
                                  std::variant_alternative_t<I, Variant> read{};
                                  fields(JSONObjectReader(payload), read);
                                  return read;
                                }())
                   : void()),
       ...);
    }
    (std::make_index_sequence<std::variant_size_v<Variant>>());
  });
}

} // namespace quorl
