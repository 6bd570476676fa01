#pragma once

// What the Typography page shows and does, without its widgets: the font family lists, the items
// of a family picker, the stored family resolved to what the picker shows, and the reset.

#include "Quorl/Workspace/Preferences.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace quorl {

inline constexpr std::string_view systemFamilyName = "System";
inline constexpr std::string_view systemMonoFamilyName = "System Mono";

// The installed families as the pickers list them (the look's FontFamilies, made once per run).
struct FontFamilyLists {
  std::vector<std::string> installed;
  std::vector<std::string> monospaced;
  std::vector<std::string> other;
};

// The family a stored name shows as: "System" and "System Mono" as they are, an installed family
// as it is, a face name ("DejaVuSansMono-Bold") as the installed family it belongs to, anything
// else unchanged (a family missing here).
std::string resolvedFamily(const std::string& stored, const std::vector<std::string>& installed);

struct FontPickerItem {
  std::string family; // the value stored when chosen; empty for a divider
  std::string title;

  bool isDivider() const { return family.empty(); }
  friend bool operator==(const FontPickerItem&, const FontPickerItem&) = default;
};
// A missing family first (" (not installed)"), "System", "System Mono", a divider, the monospaced
// families, a divider, the others.
std::vector<FontPickerItem> fontPickerItems(const std::string& resolved,
                                            const FontFamilyLists& families);

// The eight typography preferences back to their defaults; everything else kept.
Preferences resetTypography(Preferences preferences);

} // namespace quorl
