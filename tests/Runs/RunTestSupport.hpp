#pragma once

#include "QuorlCore/Runs/QueuedRun.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "tests/Store/LibraryTestSupport.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorl::testing {

// A chat holding one finished prompt.
inline void chatWithPrompt(Library& library, const std::string& chat, const std::string& prompt,
                           const std::string& text) {
  library.transaction([&] {
    ChatStore(library).save(Chat{chat, "Talk", std::nullopt}, true, TitleSource::provisional);
    ChatStore(library).insert(
        messageNamed(prompt, std::nullopt, Role::user, RunState::complete, text), chat);
  });
}

// A reply of `model` stored queued under the prompt, and its run, whose request carries the prompt
// alone and names the model as `requestModel`.
inline QueuedRun storedRun(Library& library, const std::string& chat, const std::string& prompt,
                           const std::string& text, const std::string& model,
                           const std::string& requestModel,
                           std::optional<std::vector<ToolRound>> rounds = std::nullopt) {
  Message reply = messageNamed(newID(), prompt, Role::assistant, RunState::queued, "");
  reply.model = model;
  reply.info.toolRounds = std::move(rounds);
  ChatStore(library).insert(reply, chat);
  QueuedRun run;
  run.reply = reply;
  run.chat = chat;
  run.body.model = requestModel;
  run.body.messages = {WireMessage{Role::user, text}};
  return run;
}

} // namespace quorl::testing
