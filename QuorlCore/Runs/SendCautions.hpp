#pragma once

// What a send will lose, cost or fail on, said before it goes: the warnings of a draft with the
// remedies that clear them, and the token estimate of its next request.
//
// Invariants kept here:
// - Reading only: nothing here writes the library or changes the draft, and nothing throws. An
//   attachment that cannot be read counts 0 bytes, and a PDF whose text cannot be extracted is a
//   caution, not an error.
// - The cautions come in one fixed order: missing tools, models without tools, attachments, OCR,
//   skipped web search, PDFs without text, custom context, reasoning effort, context.
// - The PDF warnings speak only of a PDF that goes out with this send: OCR is named only when a
//   PDF is in the draft, or on the branch and not yet parsed (`cautions`).
// - Every expensive input is cached elsewhere (the branch in the `WarningBasis`, sizes and PDF
//   text in the library, tool definitions in the registry), so a call costs the draft and its
//   models.

#include "QuorlCore/Model/Caution.hpp"
#include "QuorlCore/Model/WarningBasis.hpp"
#include "QuorlCore/Platform/FunctionRef.hpp"
#include "QuorlCore/Providers/CatalogModel.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Tools/MCPRegistry.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

class SendCautions {
 public:
  using ModelLabel = FunctionRef<std::string(const std::string&)>;

  explicit SendCautions(Library& library) : library_(library) {}

  // The prompt tokens of the draft's next request to its custom-connection models (`custom`) or
  // to its other models, with the size of its selected tools' definitions. A PDF counts its
  // extracted text for a custom endpoint and nothing for a provider that parses it.
  [[nodiscard]] std::int64_t estimatedTokens(const Draft& draft, const WarningBasis& history,
                                             bool custom, MCPRegistry& mcp);

  // The draft's warnings in their fixed order. `models`: the catalogue entries of the draft's
  // models, in recipe order; a model without one draws no caution. `agentSend`: an agent sends,
  // so an overflowing context blocks instead of merely warning.
  [[nodiscard]] std::vector<Caution> cautions(const Draft& draft, const WarningBasis& history,
                                              const std::vector<CatalogModel>& models,
                                              MCPRegistry& mcp, ModelLabel modelLabel,
                                              bool agentSend,
                                              std::string_view locale = userLocale());

  // A token count in short: up to 999 as it is, above that in thousands rounded half away from
  // zero and followed by "k" ("2k" for 1,500).
  static std::string thousands(std::int64_t value);

 private:
  Library& library_;
};

} // namespace quorl
