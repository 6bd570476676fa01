#pragma once

// The pieces of recall search that need no library: handle words and slugs, and the caseless
// containment test behind quorl_contains. The schema and the SQL functions are Library's
// (Recall.cpp).

#include <string>
#include <string_view>
#include <vector>

namespace quorl {

// The handle words. A slug selects words by position, so the order never changes.
const std::vector<std::string>& recallAdjectives();
const std::vector<std::string>& recallNouns();

// An adjective, "-" and a noun picked by the SHA-256 of the bytes. Taken handles get their
// numeric suffix from the trigger that names chats, not here.
std::string recallSlug(std::string_view bytes);

// Whether `needle` occurs in `text` ignoring case, by canonical caseless matching (full Unicode
// case folding, no locale). Diacritics count: a match may not end inside a letter's combining
// marks, so neither "café" nor "cafe\u0301" contains "cafe". The empty needle occurs everywhere.
// Ill-formed UTF-8 reads as U+FFFD.
bool recallContains(std::string_view text, std::string_view needle);

} // namespace quorl
