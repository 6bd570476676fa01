#include "QuorlCore/Model/MessageLabels.hpp"

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <climits>
#include <memory>

namespace quorl {
namespace {

constexpr std::string_view ellipsis = "…";

bool isMarker(std::string_view cluster) {
  return cluster.size() == 1 &&
         std::string_view("#>*`_").find(cluster.front()) != std::string_view::npos;
}

bool isSpaceCluster(std::string_view cluster) {
  std::size_t pos = 0;
  return !cluster.empty() && isWhiteSpace(decodeCodePoint(cluster, pos));
}

// Visits the text's grapheme clusters in order until `visit` returns false. The iterator works
// lazily on the UTF-8 bytes, so stopping early never segments the rest of a long text.
template <class F> void forEachCluster(std::string_view text, F visit) {
  if (text.size() > INT32_MAX) throw AppError("The text is too long to divide into characters.");
  thread_local std::unique_ptr<icu::BreakIterator> iterator;
  UErrorCode status = U_ZERO_ERROR;
  if (!iterator) {
    iterator.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !iterator) {
      iterator.reset();
      throw AppError("The text library could not find its character rules.");
    }
  }
  UText* utext =
      utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
  std::unique_ptr<UText, decltype(&utext_close)> owned(utext, &utext_close);
  if (U_SUCCESS(status)) iterator->setText(utext, status);
  if (U_FAILURE(status)) throw AppError("The text could not be divided into characters.");
  std::size_t start = static_cast<std::size_t>(iterator->first());
  for (std::int32_t boundary = iterator->next(); boundary != icu::BreakIterator::DONE;
       boundary = iterator->next()) {
    const auto end = static_cast<std::size_t>(boundary);
    if (!visit(text.substr(start, end - start))) return;
    start = end;
  }
}

std::string_view trimmed(std::string_view text, std::string_view characters) {
  const std::size_t first = text.find_first_not_of(characters);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(characters);
  return text.substr(first, last - first + 1);
}

std::string removingAll(std::string text, std::string_view what) {
  std::string result;
  result.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(what, pos)) != std::string::npos;
       pos = hit + what.size()) {
    result.append(text, pos, hit - pos);
  }
  result.append(text, pos);
  return result;
}

} // namespace

std::string firstWords(std::string_view text, std::int64_t limit) {
  if (limit < 1) return {};
  const auto n = static_cast<std::size_t>(limit);
  // Ill-formed bytes read as U+FFFD, as everywhere else that texts are shown.
  std::string repaired;
  if (!isValidUTF8(text)) {
    repaired = repairUTF8(text);
    text = repaired;
  }

  std::string working;
  std::size_t count = 0;
  bool started = false;
  bool inSpace = false;
  forEachCluster(text, [&](std::string_view cluster) {
    const bool space = isSpaceCluster(cluster);
    if (!started) {
      if (space || isMarker(cluster)) return true;
      started = true;
    }
    if (space) {
      if (!inSpace) {
        working.push_back(' ');
        ++count;
      }
      inSpace = true;
      return true;
    }
    inSpace = false;
    working.append(cluster);
    if (cluster == "*" || cluster == "`") return true;
    return ++count <= n + 4;
  });

  std::string cleaned =
      removingAll(removingAll(std::string(trimmed(working, "#>*`_ ")), "**"), "`");
  if (graphemeCount(cleaned) <= n) return cleaned;
  std::string cut(trimmed(graphemePrefix(cleaned, n), " \t"));
  cut.append(ellipsis);
  return cut;
}

} // namespace quorl
