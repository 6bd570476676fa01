/*
 * Looks up and replaces record fields, and reads a field's value as one wanted type. A missing
 * field gives null, which the readers accept, so lookups and conversions can be chained and a
 * wrong type looks the same as an absence.
 */
#include "QuorlCore/Replica/CloudRecord.hpp"

#include <charconv>

namespace quorl {

const CloudValue* CloudRecord::field(std::string_view name) const {
  const auto found = fields.find(name);
  return found == fields.end() ? nullptr : &found->second;
}

const CloudValue* CloudRecord::encrypted(std::string_view name) const {
  const auto found = encryptedValues.find(name);
  return found == encryptedValues.end() ? nullptr : &found->second;
}

void CloudRecord::set(std::string_view name, CloudValue value) {
  fields.insert_or_assign(std::string(name), std::move(value));
}

void CloudRecord::setEncrypted(std::string_view name, CloudValue value) {
  encryptedValues.insert_or_assign(std::string(name), std::move(value));
}

std::optional<double> cloudNumber(const CloudValue* value) {
  if (!value) return std::nullopt;
  // Integers beyond 2^53 may be rounded here; cloudNumberText keeps them exact.
  if (const auto* integer = std::get_if<std::int64_t>(value)) return static_cast<double>(*integer);
  if (const auto* real = std::get_if<double>(value)) return *real;
  return std::nullopt;
}

std::string cloudNumberText(const CloudValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return std::to_string(*integer);
  if (const auto* real = std::get_if<double>(&value)) {
    char text[32];
    // The shortest exact form writes 104.0 as "104", the same as the integer, so the sealing
    // context doesn't depend on which type holds the format. It needs at most 24 characters.
    const auto written = std::to_chars(text, text + sizeof text, *real);
    return std::string(text, written.ptr);
  }
  return {};
}

const std::string* cloudText(const CloudValue* value) {
  return value ? std::get_if<std::string>(value) : nullptr;
}

const Data* cloudBytes(const CloudValue* value) {
  return value ? std::get_if<Data>(value) : nullptr;
}

const CloudAsset* cloudAsset(const CloudValue* value) {
  return value ? std::get_if<CloudAsset>(value) : nullptr;
}

} // namespace quorl
