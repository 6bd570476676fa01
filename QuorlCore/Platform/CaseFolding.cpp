/*
 * Tells whether one text holds another whatever their letter case: ICU folds both under the same
 * options, then a plain byte search compares the results.
 */
#include "QuorlCore/Platform/CaseFolding.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/UTF8.hpp"

#include <climits>
#include <cstdint>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/ucasemap.h>

namespace quorl {

namespace {

std::string caseFolded(std::string_view text, std::uint32_t options) {
  if (text.size() > INT32_MAX) throw AppError("The text is too long to change its letter case.");
  // Declared outside the branch because `text` may become a view of it and is read until the fold
  // ends.
  std::string repaired;
  if (!isValidUTF8(text)) {
    repaired = repairUTF8(text);
    text = repaired;
  }
  std::string result;
  result.reserve(text.size());
  icu::StringByteSink<std::string> sink(&result);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8Fold(options,
                         icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())),
                         sink, nullptr, status);
  if (U_FAILURE(status)) throw AppError("The text could not change its letter case.");
  return result;
}

} // namespace

bool localizedCaseInsensitiveContains(std::string_view text, std::string_view query,
                                      std::string_view locale) {
  if (query.empty()) return true;
  // Turkic languages fold "I" to dotless "ı" and keep "İ" apart.
  const icu::Locale named(std::string(locale).c_str());
  // This views characters owned by `named`, which must outlive it.
  const std::string_view language = named.getLanguage();
  const std::uint32_t options =
      language == "tr" || language == "az" ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT;
  // Folding can change a length: "Straße" and "STRASSE" both become "strasse" and match, so a
  // position found here does not index the original text.
  return caseFolded(text, options).find(caseFolded(query, options)) != std::string::npos;
}

} // namespace quorl
