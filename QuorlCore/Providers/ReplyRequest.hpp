#pragma once

// The request one reply is asked with, built from its chat's tree: the history reshaped for the
// model at hand, the attachment kinds checked against what the model takes, the reasoning effort
// settled, each turn written as wire messages with the same model's tool rounds replayed, and
// every attachment handed to a callback that adds its content.
//
// Invariants kept here:
// - Another model's reply travels as its answer alone: no reasoning, no reasoning details, no
//   replayed tool rounds (`ReplyRequest::request`).
// - A model that lists its input kinds is never sent a kind it lacks: the build fails with a
//   sentence naming them instead (`ReplyRequest::request`, `fit`).
// - A capture reads the library at once and keeps only what it read; its producer never touches
//   the library, so it may run later on any thread (`RequestAttachment::capture`).

#include "QuorlCore/Model/MessageInfo.hpp"
#include "QuorlCore/Model/Tree.hpp"
#include "QuorlCore/Platform/FunctionRef.hpp"
#include "QuorlCore/Providers/CatalogModel.hpp"
#include "QuorlCore/Providers/RequestBody.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorl {

// One attachment of a request. Equal attachments are captured once for all the replies of a send.
struct RequestAttachment {
  enum class Kind {
    image,        // a stored picture of a turn or a tool result
    audio,        // an audio file of a turn
    pdf,          // a PDF of a turn, sent as a file
    text,         // a text file of a turn
    extractedPDF, // a PDF of a turn, sent as its text
  };

  Kind kind = Kind::image;
  // The picture's identifier, for an image.
  std::string picture;
  // The file, for every other kind.
  Attachment attachment;

  static RequestAttachment image(std::string picture) {
    return {Kind::image, std::move(picture), {}};
  }
  static RequestAttachment file(Kind kind, Attachment attachment) {
    return {kind, {}, std::move(attachment)};
  }

  // Makes the content part of the attachment. May fail; may run on any thread, any number of
  // times.
  using Producer = std::function<WirePart()>;
  // Reads what the attachment needs from the library now. Throws "Missing attachment …" when the
  // bytes are gone, and "… has no extractable text." for a PDF sent as text that has none.
  Producer capture(Library& library) const;

  friend bool operator==(const RequestAttachment&, const RequestAttachment&) = default;
};

// What a model lacks of a set of attachment kinds, and the engine that parses its PDFs.
struct Fit {
  std::vector<std::string> lacking;
  std::optional<std::string> pdf;
  friend bool operator==(const Fit&, const Fit&) = default;
};
Fit fit(const CatalogModel& model, const std::set<std::string>& kinds);

// The earlier turns a reply is asked with, reshaped for its model: the recorded history or the
// reply's ancestors; for a drawing model only the instructions and the last prompt; another
// model's replies without their reasoning; drawn pictures moved onto the next prompt.
std::vector<Message> requestHistory(const Tree& tree, const Message& reply,
                                    const std::optional<CatalogModel>& model);

class ReplyRequest {
 public:
  // Adds an attachment to the message at `index` of the request being built. May throw.
  using Attach = FunctionRef<void(const RequestAttachment& attachment, std::size_t index,
                                  WireMessage& message)>;

  explicit ReplyRequest(Library& library) : library_(library) {}

  // The request for `reply`, every attachment read from the library at once. `model` is the
  // reply's catalogue entry when the catalogue has one; `chat` the chat's identifier.
  RequestBody request(const Message& reply, const Tree& tree,
                      const std::optional<CatalogModel>& model,
                      const std::optional<std::string>& chat);
  // The same, handing each attachment to `attach`. Throws the lacking-kind sentence, or what
  // `attach` throws; no body is returned then. The tools are left for the caller to offer.
  static RequestBody request(const Message& reply, const Tree& tree,
                             const std::optional<CatalogModel>& model,
                             const std::optional<std::string>& chat, Attach attach);

 private:
  Library& library_;
};

} // namespace quorl

template <> struct std::hash<quorl::RequestAttachment> {
  std::size_t operator()(const quorl::RequestAttachment& attachment) const noexcept;
};
