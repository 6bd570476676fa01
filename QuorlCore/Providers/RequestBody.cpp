/*
 * Builds chat-completions messages and encodes them as JSON. The append functions grow wire
 * messages in memory, from attachment parts and from stored tool rounds; writeJSON later walks the
 * finished body and writes it out. Roles and contents of tool results are adapted only during that
 * writing, so encoding changes nothing in the body.
 */
#include "QuorlCore/Providers/RequestBody.hpp"

#include <string_view>
#include <utility>

namespace quorl {

bool RequestBody::asksForCache() const {
  return model.starts_with("anthropic/") || model.starts_with("~anthropic/");
}

// Consumes the part: picture, audio and PDF strings are moved into the message, so a part is
// appended once.
void WirePart::append(WireMessage& message) && {
  std::visit(
      [&](auto&& part) {
        using Part = std::decay_t<decltype(part)>;
        if constexpr (std::is_same_v<Part, Image>) {
          message.images.push_back(std::move(part.url));
        } else if constexpr (std::is_same_v<Part, Audio>) {
          message.audio.push_back({std::move(part.format), std::move(part.base64)});
        } else if constexpr (std::is_same_v<Part, PDF>) {
          message.pdfs.push_back({std::move(part.name), std::move(part.dataURL)});
        } else {
          // "Hi" followed by a text file becomes "Hi", a blank line and the file; with empty
          // content the file starts the message.
          if (!message.content.empty()) message.content += "\n\n";
          message.content += part.text;
        }
      },
      std::move(value));
}

namespace {

void writeObjects(JSONWriter& w, const std::vector<JSONObject>& objects) {
  w.beginArray();
  for (const auto& object : objects) writeJSON(w, object);
  w.endArray();
}

// `content`: the text to send, which for a tool result is its wrapped form.
void writeMessage(JSONWriter& w, const WireMessage& m, std::string_view content) {
  JSONObjectWriter o(w);
  w.key("role");
  // The call identifier decides over the stored role: append leaves tool results with Role::user,
  // and they become "tool" here.
  w.string(m.toolCallID ? std::string_view("tool") : name(m.role));
  o.field("tool_calls", m.toolCalls);
  o.field("tool_call_id", m.toolCallID);
  w.key("content");
  // Without attachments the content is a plain string, even an empty one. Otherwise it is an array
  // in the fixed order text, PDFs, pictures, audio, whatever order they were attached in, and
  // empty text gets no part.
  if (m.images.empty() && m.pdfs.empty() && m.audio.empty()) {
    w.string(content);
  } else {
    w.beginArray();
    if (!content.empty()) {
      JSONObjectWriter part(w);
      w.key("type");
      w.string("text");
      w.key("text");
      w.string(content);
    }
    for (const auto& pdf : m.pdfs) {
      JSONObjectWriter part(w);
      w.key("type");
      w.string("file");
      w.key("file");
      // Declared after part, so it is destroyed first and the inner object closes before the outer
      // one.
      JSONObjectWriter file(w);
      w.key("filename");
      w.string(pdf.name);
      w.key("file_data");
      w.string(pdf.dataURL);
    }
    for (const auto& url : m.images) {
      JSONObjectWriter part(w);
      w.key("type");
      w.string("image_url");
      w.key("image_url");
      JSONObjectWriter image(w);
      w.key("url");
      w.string(url);
    }
    for (const auto& clip : m.audio) {
      JSONObjectWriter part(w);
      w.key("type");
      w.string("input_audio");
      w.key("input_audio");
      JSONObjectWriter audio(w);
      w.key("data");
      w.string(clip.base64);
      w.key("format");
      w.string(clip.format);
    }
    w.endArray();
  }
  if (m.reasoningDetails) {
    w.key("reasoning_details");
    writeObjects(w, *m.reasoningDetails);
  }
  if (m.reasoning) {
    w.key(m.reasoningContentField == true ? "reasoning_content" : "reasoning");
    w.string(*m.reasoning);
  }
  if (m.annotations) {
    w.key("annotations");
    writeObjects(w, *m.annotations);
  }
}

// The content a tool result travels with: {"result": the result} as JSON text.
std::string wrappedResult(std::string_view result) {
  JSONWriter w;
  w.reserve(result.size() + 16);
  {
    // The block ends the object writer, which closes the object, before take hands the text over.
    // The result ok becomes {"result":"ok"}, which is then written as a JSON string, its quotes
    // escaped.
    JSONObjectWriter o(w);
    w.key("result");
    w.string(result);
  }
  return w.take();
}

} // namespace

void writeJSON(JSONWriter& w, const WireMessage& message) {
  writeMessage(w, message, message.content);
}

void writeJSON(JSONWriter& w, const RequestBody& body) {
  const Generation& g = body.generation;
  JSONObjectWriter o(w);
  o.field("model", body.model);
  w.key("messages");
  w.beginArray();
  for (const auto& message : body.messages) {
    if (message.toolCallID) {
      // The temporary string lives until the call returns, so the view passed on stays valid.
      writeMessage(w, message, wrappedResult(message.content));
    } else {
      writeMessage(w, message, message.content);
    }
  }
  w.endArray();
  o.field("stream", body.stream);
  if (g.effort) {
    w.key("reasoning");
    JSONObjectWriter reasoning(w);
    reasoning.field("effort", *g.effort);
  }
  o.field("max_tokens", body.max_tokens);

  const bool web = g.web == true;
  if (!body.tools.empty() || web) {
    w.key("tools");
    w.beginArray();
    for (const auto& tool : body.tools) writeJSON(w, tool.definition());
    if (web) {
      for (std::string_view type : {"openrouter:web_search", "openrouter:web_fetch"}) {
        JSONObjectWriter tool(w);
        tool.field("type", std::string(type));
      }
    }
    w.endArray();
  }

  if (body.chat || body.pdf) {
    w.key("plugins");
    w.beginArray();
    if (body.chat) {
      JSONObjectWriter plugin(w);
      w.key("id");
      w.string("context-compression");
      // Written for each chat request, so compression is turned off explicitly unless trim is
      // true.
      plugin.field("enabled", g.trim == true);
    }
    if (body.pdf) {
      JSONObjectWriter plugin(w);
      w.key("id");
      w.string("file-parser");
      w.key("pdf");
      JSONObjectWriter pdf(w);
      pdf.field("engine", *body.pdf);
    }
    w.endArray();
  }

  // A request without a chat (a title, a check) stays a plain completion.
  if (!body.chat) return;
  o.field("session_id", *body.chat);
  if (body.asksForCache()) {
    w.key("cache_control");
    JSONObjectWriter cache(w);
    w.key("type");
    w.string("ephemeral");
  }
  // The web tools alone don't bring this in: only an effort or an offered tool does.
  if (g.effort || !body.tools.empty()) {
    w.key("provider");
    JSONObjectWriter provider(w);
    provider.field("require_parameters", true);
  }
}

void append(const ToolRound& round, std::vector<WireMessage>& messages, bool acceptsImages,
            AttachPicture attach) {
  // Checked for the whole round before anything is pushed, so no call is sent without its result.
  for (const auto& step : round.calls) {
    if (!step.result) return;
  }

  WireMessage assistant;
  assistant.role = Role::assistant;
  assistant.content = round.text;
  assistant.toolCalls.emplace();
  assistant.toolCalls->reserve(round.calls.size());
  for (const auto& step : round.calls) assistant.toolCalls->push_back(step.call);
  assistant.reasoningDetails = round.details;
  if (!round.details) assistant.reasoning = round.reasoning;
  assistant.annotations = round.annotations;
  assistant.reasoningContentField = round.reasoningContentField;
  messages.push_back(std::move(assistant));

  for (const auto& step : round.calls) {
    WireMessage result;
    result.role = Role::user;
    result.toolCallID = step.call.id;
    result.content = *step.result;
    if (step.images && !step.images->empty()) {
      const std::size_t count = step.images->size();
      // An empty result with two pictures for a text-only model reads "Returned 2 images."
      // followed by the unavailable note on its own line.
      if (result.content.empty()) {
        result.content = count == 1 ? std::string("Returned one image.")
                                    : "Returned " + std::to_string(count) + " images.";
      }
      if (!acceptsImages) result.content += "\n[image content unavailable to this text-only model]";
    }
    messages.push_back(std::move(result));
  }

  // A second pass keeps all tool results directly behind the assistant turn, as the format
  // expects. Three calls with two, no and one pictures give one assistant message, three results,
  // then two picture messages.
  if (!acceptsImages) return;
  for (const auto& step : round.calls) {
    if (!step.images || step.images->empty()) continue;
    WireMessage pictures;
    pictures.role = Role::user;
    pictures.content = "Images returned by tool " + step.call.function.name + " (call " +
                       step.call.id + "), in result order.";
    // The size is the index the picture message gets, since it is pushed only after its pictures
    // are attached.
    for (const auto& picture : *step.images) attach(picture, messages.size(), pictures);
    messages.push_back(std::move(pictures));
  }
}

} // namespace quorl
