#pragma once

// The icon of a model's family or provider, and the provider part of an identifier. The names are
// those of the application's pictures.

#include <optional>
#include <string>
#include <string_view>

namespace quorl::ModelID {

// The icon of the model's family, found in its own name, else of its provider.
std::optional<std::string> iconName(std::string_view id);
// The icon of a provider ("meta-llama" → "meta"), in any letter case.
std::optional<std::string> providerIconName(std::string_view provider);
// The first part of an identifier with at least two parts ("openai/gpt-4o" → "openai"); a custom
// connection's identifier counts from its model part. Not lower-cased.
std::optional<std::string> provider(std::string_view id);

} // namespace quorl::ModelID
