#include "Quorl/App/PreferencesMigration.hpp"

#include "QuorlCore/Platform/UserDefaults.hpp"

namespace quorl {

void migrateDevelopmentPreferences(const std::optional<std::string>& applicationDomain,
                                   const std::optional<std::filesystem::path>& folder) {
  if (!applicationDomain) return;
  try {
    UserDefaults standard(*applicationDomain, folder);
    if (standard.boolValue(migratedDevelopmentPreferences)) return;
    const JSONObject own = standard.values();
    const JSONObject development =
        UserDefaults(std::string(developmentDomain), standard.folder()).values();
    for (const auto& [key, value] : development) {
      if (own.empty() || !own.contains(key)) standard.set(key, value);
    }
    standard.set(migratedDevelopmentPreferences, JSONValue(true));
  } catch (const std::exception&) {
    // The application's domain is unreadable or unwritable: it starts with what it has, and the
    // unset flag lets the next start try again.
  }
}

} // namespace quorl
