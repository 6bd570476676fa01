#pragma once

// The one-time copy of the preferences an earlier development build kept in a defaults domain of
// its own ("local.vrek.quorl") into the application's domain, before the application starts.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorl {

inline constexpr std::string_view developmentDomain = "local.vrek.quorl";
inline constexpr std::string_view migratedDevelopmentPreferences = "migratedDevelopmentPreferences";

// Copies every key of the development domain that the application's domain lacks into it, then
// sets the flag "migratedDevelopmentPreferences" there, also when the development domain is
// missing. Once the flag is set nothing is read again. Without an application domain nothing
// happens. Keys the application's domain holds keep their values; the development domain is only
// read. Never fails: a domain that cannot be read counts as empty and a failed write is dropped
// (the next start tries again while the flag is unset).
void migrateDevelopmentPreferences(const std::optional<std::string>& applicationDomain,
                                   const std::optional<std::filesystem::path>& folder = {});

} // namespace quorl
