// Writes the request bodies the providers send, built by the real builders from a small chat,
// into a folder: "routed-*.json" for the routing service and "endpoint-*.json" for custom
// OpenAI-compatible servers. check-request-bodies types them against the official client's
// request types.

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Providers/EndpointPayload.hpp"
#include "QuorlCore/Providers/ReplyRequest.hpp"
#include "QuorlCore/Providers/Transport.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "tests/Store/PDFFixture.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>

namespace quorl {
namespace {

const std::string connection = "0F8FAD5B-D9CB-469F-A165-70867728950E";

Message turn(std::string id, std::optional<std::string> parent, Role role, std::string text,
             std::string model = {}) {
  Message m;
  m.id = std::move(id);
  m.parent = std::move(parent);
  m.role = role;
  m.text = std::move(text);
  m.model = std::move(model);
  return m;
}

OfferedTool readFile() {
  return OfferedTool{
      "S1",
      MCPTool{"read_file", "Reads a file.",
              parseJSON(R"({"type":"object","properties":{"path":{"type":"string"}},)"
                        R"("required":["path"]})"),
              std::nullopt},
      "fs_read_file"};
}

CatalogModel entry(std::string id, std::vector<std::string> inputs) {
  CatalogModel m{.id = std::move(id), .name = "Model"};
  m.architecture = CatalogModel::Architecture{std::move(inputs), std::vector<std::string>{"text"}};
  m.supported_parameters = std::vector<std::string>{"tools", "reasoning"};
  return m;
}

// A chat with every kind of turn: an instruction, pictures, a PDF, audio and a text file on the
// first prompt, a reply by another model, then a reply by the same model with reasoning,
// annotations and a finished tool round that returned a picture.
struct Chat {
  std::vector<Message> messages;
  Message reply;
};

Chat chat(Library& library, const std::string& model) {
  AttachmentStore store(library);
  const std::string png = store.store(std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
  const std::string jpeg = store.store(std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10));
  const std::string pdf = store.store(testing::makePDF({"Quarterly figures"}));
  const std::string mp3 = store.store("ID3\x03\0\0\0\0\0\0audio");
  const std::string notes = store.store("line one\nline two");

  Message first = turn("P1", std::nullopt, Role::user, "Summarise these.");
  first.info.images = std::vector<std::string>{png};
  first.info.files = std::vector<Attachment>{{pdf, "figures.pdf", Attachment::Kind::pdf},
                                             {mp3, "memo.mp3", Attachment::Kind::audio},
                                             {notes, "notes.txt", Attachment::Kind::text}};

  Message other =
      turn("R2", "P1", Role::assistant, "<think>\nhidden\n</think>\nAnother view.", "other/model");
  Message deeper = turn("P1b", "R2", Role::user, "Go deeper.");
  Message earlier = turn("R1", "P1b", Role::assistant, "Here is the summary.", model);
  earlier.info.reasoning = "The PDF shows growth.";
  earlier.info.parsed = std::vector<JSONObject>{
      {{"type", "file"},
       {"file", JSONObject{{"hash", "abc"}, {"name", "figures.pdf"}, {"content", JSONArray{}}}}}};
  ToolStep step;
  step.call =
      ToolCall{"call_1", {"fs_read_file", R"({"path":"/tmp/a.txt"})"}, "function", std::nullopt};
  step.result = "contents of /tmp/a.txt";
  ToolStep shot;
  shot.call = ToolCall{"call_2", {"screenshot", "{}"}, "function", std::nullopt};
  shot.result = "";
  shot.images = std::vector<std::string>{jpeg};
  ToolRound round;
  round.text = "Let me read the file.";
  round.details = std::vector<JSONObject>{
      {{"type", "reasoning.text"}, {"text", "Need the file."}, {"index", 0}}};
  round.calls = {step, shot};
  earlier.info.toolRounds = std::vector<ToolRound>{round};

  Message second = turn("P2", "R1", Role::user, "And the trend?");
  Message reply = turn("R3", "P2", Role::assistant, "", model);
  reply.instruction = Instruction{.id = "I1", .name = "Analyst", .body = "Answer as an analyst."};
  reply.info.generation = Generation{.effort = "high", .outputTokenLimit = 4096};
  return {{first, other, deeper, earlier, second, reply}, reply};
}

void write(const std::filesystem::path& folder, const std::string& name, const std::string& json) {
  std::ofstream out(folder / (name + ".json"), std::ios::binary);
  out << json;
  if (!out) throw std::runtime_error("cannot write " + name);
}

int run(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  auto library = Library::open(std::nullopt);
  ReplyRequest builder(*library);

  // The routing service: a full chat with tools, web search, trimming and the PDF parser.
  const std::string routedModel = "anthropic/claude-sonnet-4";
  Chat routed = chat(*library, routedModel);
  const CatalogModel routedEntry = entry(routedModel, {"text", "image", "file", "audio"});
  RequestBody full = builder.request(routed.reply, Tree(routed.messages), routedEntry, "C1");
  full.tools = {readFile()};
  full.generation.web = true;
  full.generation.trim = true;
  write(folder, "routed-full", Transport::wire(full));

  RequestBody plain = builder.request(routed.reply, Tree(routed.messages), routedEntry, "C1");
  plain.generation = Generation{.effort = "none"};
  plain.max_tokens.reset();
  write(folder, "routed-no-tools", Transport::wire(plain));

  // A text-only model: tool pictures become a note, and a side request without a chat.
  Chat textOnly = chat(*library, "openai/gpt-4o-mini");
  textOnly.messages[0].info.images.reset();
  textOnly.messages[0].info.files.reset();
  RequestBody small = builder.request(textOnly.reply, Tree(textOnly.messages),
                                      entry("openai/gpt-4o-mini", {"text"}), std::nullopt);
  write(folder, "routed-text-only", Transport::wire(small));

  // A custom server: its own payload, with and without tools.
  const std::string customModel = "@" + connection + "/qwen3:8b";
  Chat custom = chat(*library, customModel);
  custom.messages[0].info.files->erase(custom.messages[0].info.files->begin() + 1);
  RequestBody endpoint = builder.request(custom.reply, Tree(custom.messages),
                                         entry(customModel, {"text", "image"}), "C1");
  write(folder, "endpoint-no-tools", endpointPayload(endpoint));
  endpoint.tools = {readFile()};
  write(folder, "endpoint-tools", endpointPayload(endpoint));
  return 0;
}

} // namespace
} // namespace quorl

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: request-bodies FOLDER\n";
    return 2;
  }
  try {
    return quorl::run(argv[1]);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
