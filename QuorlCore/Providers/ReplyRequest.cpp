/*
 * Turns a stored reply and its tree into the body a model is asked with. requestHistory runs
 * first, on copies of the turns, so that fit judges just the attachments left after reshaping;
 * request then writes those turns as wire messages in order. Attachments leave through a callback
 * that gets the message being built and its future index. The member request fills each one
 * immediately by capturing it and running the producer, while the static request leaves the timing
 * to its caller.
 */
#include "QuorlCore/Providers/ReplyRequest.hpp"

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Archive/Picture.hpp"
#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/TranscriptContent.hpp"
#include "QuorlCore/Model/WarningBasis.hpp"
#include "QuorlCore/Platform/Crypto.hpp"
#include "QuorlCore/Platform/Text.hpp"

#include <algorithm>
#include <memory>

namespace quorl {

// ---- Capturing attachments -------------------------------------------------------------------

namespace {

std::string fileText(const std::string& name, std::string_view body, std::string_view note = {}) {
  std::string text;
  text.reserve(name.size() + body.size() + note.size() + 24);
  text.append("<file name=\"").append(name).append("\">\n");
  text.append(body).append(note).append("\n</file>");
  return text;
}

// The note brings its own leading line break because fileText puts it straight after the body:
// pages 2 and 5 give "[Pages with no extractable text: 2, 5]" on a new line, and no pages give
// nothing.
std::string missingPagesNote(const std::vector<std::int64_t>& pages) {
  if (pages.empty()) return {};
  std::string note = "\n[Pages with no extractable text: ";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i) note += ", ";
    note += std::to_string(pages[i]);
  }
  note += "]";
  return note;
}

} // namespace

RequestAttachment::Producer RequestAttachment::capture(Library& library) const {
  AttachmentStore store(library);
  if (kind == Kind::extractedPDF) {
    const auto extracted = store.extractedPDF(attachment.id);
    if (extracted->words.empty()) throw AppError(attachment.name + " has no extractable text.");
    auto text = std::make_shared<const std::string>(
        fileText(attachment.name, extracted->words, missingPagesNote(extracted->missingPages)));
    return [text] { return WirePart{WirePart::Text{*text}}; };
  }

  // Shared ownership lets copies of the producer use one buffer, and the producers only read it,
  // so they can run again. Conversion and base64 encoding wait until then.
  auto bytes = std::make_shared<const std::string>(
      store.bytes(kind == Kind::image ? picture : attachment.id));
  switch (kind) {
  case Kind::image:
    return [bytes] {
      return WirePart{WirePart::Image{AttachmentStore::dataURL(Picture::forDelivery(*bytes))}};
    };
  case Kind::audio:
    return [bytes, format = attachment.format()] {
      return WirePart{WirePart::Audio{format, base64Encode(*bytes)}};
    };
  case Kind::pdf:
    return [bytes, name = attachment.name] {
      return WirePart{WirePart::PDF{name, "data:application/pdf;base64," + base64Encode(*bytes)}};
    };
  case Kind::text:
  case Kind::extractedPDF:
    break;
  }
  return [bytes, name = attachment.name] {
    return WirePart{WirePart::Text{fileText(name, repairUTF8(*bytes))}};
  };
}

// ---- Fitting the model -----------------------------------------------------------------------

Fit fit(const CatalogModel& model, const std::set<std::string>& kinds) {
  Fit result;
  if (model.isCustom()) {
    // Custom endpoints never take audio; their PDFs travel as text.
    if (kinds.contains("audio")) result.lacking.emplace_back("audio");
    if (kinds.contains("image") && model.takes("image") == false) {
      result.lacking.emplace_back("image");
    }
    return result;
  }
  // takes can answer yes, no or unknown. Only a definite no counts as lacking, so a model that
  // doesn't list its input kinds passes.
  for (std::string_view kind : {"image", "audio"}) {
    if (kinds.contains(std::string(kind)) && model.takes(kind) == false) {
      result.lacking.emplace_back(kind);
    }
  }
  if (kinds.contains("file")) {
    // A drawing model is refused files whatever takes says. For other catalogue models a PDF is
    // never lacking: yes gives the native engine, no gives mistral-ocr, and unknown leaves the
    // engine unset.
    if (model.draws()) {
      result.lacking.emplace_back("file");
    } else if (auto takesFiles = model.takes("file")) {
      result.pdf = *takesFiles ? "native" : "mistral-ocr";
    }
  }
  return result;
}

// ---- History ---------------------------------------------------------------------------------

std::vector<Message> requestHistory(const Tree& tree, const Message& reply,
                                    const std::optional<CatalogModel>& model) {
  std::vector<Message> list;
  // A recorded history wins even when it is empty; the ancestors serve only when none was
  // recorded. Identifiers the tree can't find, and the reply's own, are skipped.
  if (reply.info.history) {
    for (const std::string& id : *reply.info.history) {
      const Message* message = id == reply.id ? nullptr : tree.find(id);
      if (message) list.push_back(*message);
    }
  } else if (reply.parent) {
    for (const Message* message : tree.ancestors(*reply.parent)) list.push_back(*message);
  }

  bool movePictures = true;
  if (model && model->draws()) {
    movePictures = false;
    auto isPrompt = [](const Message& m) { return m.role == Role::user; };
    // With system turn S, prompt P1, picture A, prompt P2, picture B and prompt P3, the result is
    // S and P3 carrying B, if P3 has no pictures and the model isn't known to refuse them. Without
    // a user turn the list stays whole.
    auto prompt = std::find_if(list.rbegin(), list.rend(), isPrompt);
    if (prompt != list.rend()) {
      Message last = *prompt;
      const bool pictureless = !last.info.images || last.info.images->empty();
      if (pictureless && model->takes("image") != false) {
        // The latest drawn picture goes back with a follow-up that has none of its own.
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
          if (it->role == Role::assistant && it->info.images && !it->info.images->empty()) {
            last.info.images = it->info.images;
            break;
          }
        }
      }
      std::vector<Message> cut;
      for (auto& message : list) {
        if (message.role == Role::system) cut.push_back(std::move(message));
      }
      cut.push_back(std::move(last));
      list = std::move(cut);
    }
  }

  // Pictures of assistant turns waiting for the next user turn. If two replies drew a and b and
  // the next prompt has c, the prompt ends up with a, b, c and the replies with none.
  std::vector<std::string> pending;
  for (Message& message : list) {
    if (message.role == Role::user) {
      if (!pending.empty()) {
        if (message.info.images) {
          pending.insert(pending.end(), message.info.images->begin(), message.info.images->end());
        }
        message.info.images = std::move(pending);
        // A moved-from vector has unspecified contents, so it is emptied before it collects again.
        pending.clear();
      }
      continue;
    }
    if (message.role != Role::assistant) continue;
    // Done before the empty-text test below, so a picture reply whose answer comes out empty still
    // gets the placeholder.
    if (message.model != reply.model) message.text = transcriptContent(message).answer;
    if (movePictures && message.info.images && !message.info.images->empty()) {
      pending.insert(pending.end(), message.info.images->begin(), message.info.images->end());
      message.info.images->clear();
      if (message.text.empty()) message.text = "[image]";
    }
  }
  return list;
}

// ---- The request -----------------------------------------------------------------------------

RequestBody ReplyRequest::request(const Message& reply, const Tree& tree,
                                  const std::optional<CatalogModel>& model,
                                  const std::optional<std::string>& chat) {
  return request(reply, tree, model, chat,
                 [&](const RequestAttachment& attachment, std::size_t, WireMessage& message) {
                   attachment.capture(library_)().append(message);
                 });
}

RequestBody ReplyRequest::request(const Message& reply, const Tree& tree,
                                  const std::optional<CatalogModel>& model,
                                  const std::optional<std::string>& chat, Attach attach) {
  std::vector<Message> history = requestHistory(tree, reply, model);
  const bool customReply = ModelID::custom(reply.model).has_value();

  std::optional<std::string> pdfEngine;
  if (model) {
    std::set<std::string> kinds;
    for (const Message& message : history) {
      // Pictures inside tool rounds are not counted here; a model known to refuse them gets a note
      // in the tool result instead of an error.
      kinds.merge(WarningBasis::kinds(message.info.images, message.info.files));
    }
    Fit fitted = fit(*model, kinds);
    if (!fitted.lacking.empty()) {
      throw AppError(reply.model + " doesn't support " + WarningBasis::named(fitted.lacking) + ".");
    }
    pdfEngine = fitted.pdf;
  }

  // A copy, so the reply keeps its recorded options. With a catalogue entry, the effort is dropped
  // for a model that doesn't reason, and "none" is dropped for one that always does; a custom
  // reply keeps its effort.
  Generation generation = reply.info.generation.value_or(Generation{});
  if (!customReply && generation.effort && model) {
    if (model->reasons() == false) {
      generation.effort.reset();
    } else if (*generation.effort == "none" && model->alwaysReasons()) {
      generation.effort.reset();
    }
  }

  std::vector<WireMessage> messages;
  if (reply.instruction) {
    messages.push_back(WireMessage{.role = Role::system, .content = reply.instruction->body});
  }
  const bool acceptsImages = !model || model->takes("image") != false;
  for (const Message& turn : history) {
    const bool sameModel = turn.role == Role::assistant && turn.model == reply.model;
    if (sameModel && turn.info.toolRounds) {
      for (const ToolRound& round : *turn.info.toolRounds) {
        append(round, messages, acceptsImages,
               [&](const std::string& picture, std::size_t index, WireMessage& message) {
                 attach(RequestAttachment::image(picture), index, message);
               });
      }
    }

    // Taken after the tool rounds have grown the list, and nothing else is pushed before this
    // message, so it is the slot the message will occupy. After an instruction, one prompt and a
    // round of one call without pictures, the answer gets index 4.
    const std::size_t index = messages.size();
    WireMessage message{.role = turn.role, .content = turn.text};
    if (sameModel) {
      message.reasoningDetails = turn.info.details;
      if (!turn.info.details) message.reasoning = turn.info.reasoning;
      message.reasoningContentField = turn.info.reasoningContentField;
    }
    // Unlike the reasoning, parser annotations may pass between different catalogue models; a
    // custom model on either side stops them.
    if (turn.role == Role::assistant && !customReply && !ModelID::custom(turn.model)) {
      message.annotations = turn.info.parsed;
    }
    if (turn.info.images) {
      for (const std::string& picture : *turn.info.images) {
        attach(RequestAttachment::image(picture), index, message);
      }
    }
    if (turn.info.files) {
      for (const Attachment& file : *turn.info.files) {
        RequestAttachment::Kind kind = RequestAttachment::Kind::text;
        if (file.kind == Attachment::Kind::audio) {
          kind = RequestAttachment::Kind::audio;
        } else if (file.kind == Attachment::Kind::pdf) {
          // Matches fit, which picks no parser engine for a custom model.
          kind = customReply ? RequestAttachment::Kind::extractedPDF : RequestAttachment::Kind::pdf;
        }
        attach(RequestAttachment::file(kind, file), index, message);
      }
    }
    messages.push_back(std::move(message));
  }

  RequestBody body;
  body.model = reply.model;
  body.messages = std::move(messages);
  body.stream = true;
  // Read before the next line moves generation away.
  body.max_tokens = generation.outputTokenLimit;
  body.generation = std::move(generation);
  body.chat = chat;
  body.pdf = std::move(pdfEngine);
  body.draws = model && model->draws();
  return body;
}

} // namespace quorl

std::size_t
std::hash<quorl::RequestAttachment>::operator()(const quorl::RequestAttachment& a) const noexcept {
  std::size_t seed = static_cast<std::size_t>(a.kind);
  // Covers the same three fields as the defaulted equality, so equal attachments hash alike, as a
  // hash container needs. Folding the seed into each step makes the order of the fields count.
  const auto mix = [&](std::size_t h) {
    seed ^= h + 0x9e3779b97f4a7c15u + (seed << 6) + (seed >> 2);
  };
  mix(std::hash<std::string>{}(a.picture));
  mix(std::hash<quorl::Attachment>{}(a.attachment));
  return seed;
}
