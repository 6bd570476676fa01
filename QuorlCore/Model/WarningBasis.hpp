#pragma once

// What the branch a new prompt extends carries, gathered once so that the cautions and the token
// estimate shown while the user types never walk the tree: attachment kinds, whether a PDF was
// already parsed or a picture drawn, byte totals of text, files and tool rounds, and the last
// usage a reply on it reported.
//
// Invariants kept here:
// - A basis is a snapshot of one tree revision and one prompt parent; the holder rebuilds it when
//   either changes. `appending` gives the same basis as building from the tree with the message
//   added at the branch end.
// - The usage report is the reply nearest the branch end that reported prompt tokens, and its
//   `since` holds exactly the messages after it.
// - The estimate counts four bytes of UTF-8 as one token, with integer division, and is never
//   negative (`estimatedTokens`).

#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Model/Tree.hpp"
#include "QuorlCore/Platform/FunctionRef.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

class WarningBasis {
 public:
  // The byte size of an attachment as the next request would carry it.
  using FileBytes = FunctionRef<std::int64_t(const Attachment&)>;

  // An empty branch: a new top-level prompt.
  WarningBasis() = default;
  // The branch that ends at `parent`; empty when the tree does not hold it.
  WarningBasis(const Tree& tree, std::optional<std::string> parent);

  // The basis of the branch extended by `message`, stamped with `revision`.
  [[nodiscard]] WarningBasis appending(const Message& message, std::string revision) const;

  // The kinds of attachment a message or a draft carries, which a model may not take: "image"
  // (any picture), "file" (a PDF) and "audio". Text files add no kind.
  static std::set<std::string> kinds(const std::optional<std::vector<std::string>>& images,
                                     const std::optional<std::vector<Attachment>>& files);
  // The kinds as a reader says them, in order, joined as the locale writes a list ("images and
  // PDFs").
  static std::string named(const std::vector<std::string>& kinds,
                           std::string_view locale = userLocale());

  // The prompt tokens of the next request of the draft's models of one class (custom-connection
  // models with `custom`, the others without), given the size of its tool definitions.
  [[nodiscard]] std::int64_t estimatedTokens(const Draft& draft, bool custom,
                                             std::int64_t schemaTokens, FileBytes fileBytes) const;

  const std::string& revision() const { return revision_; }
  const std::optional<std::string>& parent() const { return parent_; }
  const std::set<std::string>& kinds() const { return kinds_; }
  bool hasParsedPDF() const { return hasParsedPDF_; }
  bool hasGeneratedImage() const { return hasGeneratedImage_; }
  // The branch's files, in the order of the conversation.
  const std::vector<Attachment>& files() const { return branch_.files; }

 private:
  // Totals over some messages of the branch.
  struct Contents {
    std::int64_t textBytes = 0;
    std::vector<Attachment> files;
    // Tool-round bytes by the model that ran the rounds; only models with some.
    std::map<std::string, std::int64_t, std::less<>> toolBytes;
    void include(const Message& message);
  };
  // The provider's own count of the conversation up to one reply.
  struct UsageReport {
    std::string model;
    // Prompt and output tokens, less reasoning, which is not sent back.
    std::int64_t tokens = 0;
    std::int64_t instructionBytes = 0;
    std::int64_t schemaTokens = 0;
    Contents since;
    static std::optional<UsageReport> of(const Message& message);
  };

  // Adds a message at the branch end.
  void extend(const Message& message);
  // Takes the message's attachment kinds, parsed PDFs and drawn pictures.
  void note(const Message& message);

  std::string revision_;
  std::optional<std::string> parent_;
  std::set<std::string> kinds_;
  bool hasParsedPDF_ = false;
  bool hasGeneratedImage_ = false;
  Contents branch_;
  std::optional<UsageReport> report_;
};

} // namespace quorl
