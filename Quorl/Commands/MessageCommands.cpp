/*
 * Carries out the commands that tag or hide the open chat and copy code from the cursor message.
 * Tagging and hiding share one choice of chats and part ways after it: one opens a drawer, the
 * other changes the library and then refreshes the store's tag index. Copying parses the message's
 * Markdown, lets the user pick when there are several blocks, and hands the text to the window's
 * callback.
 */
#include "Quorl/Commands/MessageCommands.hpp"

#include "Quorl/Commands/Command.hpp"
#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Recall/TagEditor.hpp"
#include "QuorlCore/Rendering/Markdown.hpp"

#include <exception>
#include <string>
#include <vector>

namespace quorl {

namespace {

bool listsChats(const Workspace& window) {
  const auto& drawer = window.drawer().get();
  return drawer && (drawer->isChatList() || drawer->kind == Drawer::Kind::find);
}

// Yields at most one id; an empty result makes `tagChats` ask for a selection.
std::vector<std::string> chosenChats(const Workspace& window) {
  if (listsChats(window)) return {};
  return {window.editor().get().chat.id};
}

} // namespace

void tagChats(Workspace& window, bool hiding) {
  const std::vector<std::string> chats = chosenChats(window);
  if (chats.empty()) {
    window.showNotice("Select a chat");
    return;
  }
  if (!hiding) {
    window.setDrawer(Drawer{.kind = Drawer::Kind::tags, .chats = chats});
    return;
  }
  if (!listsChats(window)) window.closeDrawer();
  try {
    TagEditor(window.store().library()).hideChats(chats);
    reloadTags(window);
    // Reached only when both the hiding and the index refresh succeed; an exception from either
    // shows its own text instead.
    window.showNotice("Chat hidden");
  } catch (const std::exception& e) {
    window.showNotice(e.what());
  }
}

void reloadTags(Workspace& window) {
  window.store().refreshTagIndex();
}

std::vector<FencedCode> codeBlocks(std::string_view markdown) {
  std::vector<FencedCode> found;
  for (const MarkdownDocument::Block& block : MarkdownDocument::parse(markdown)) {
    // Blocks without a language are skipped, so numbering counts only the ones kept.
    if (block.language) found.push_back({*block.language, block.value().text()});
  }
  return found;
}

std::string codeBlockItem(std::size_t number, const FencedCode& block) {
  std::string_view rest = block.text;
  std::string_view line;
  // For "\n\nlet x" two empty lines are dropped and the line becomes "let x". Text made only of
  // newlines ends with an empty line, and a line of spaces counts as non-empty.
  while (!rest.empty() && line.empty()) {
    const std::size_t end = rest.find('\n');
    line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return std::to_string(number) + "  " + block.language + "  " + graphemePrefix(line, 64);
}

void copyCodeBlock(Workspace& window, const CommandWindow& around) {
  const Message* cursor = window.navigation().cursorMessage();
  if (!cursor) {
    window.showNotice("Select a message with code");
    return;
  }
  const std::vector<FencedCode> blocks = codeBlocks(cursor->text);
  if (blocks.empty()) {
    window.showNotice("No code blocks in this message");
    return;
  }
  std::size_t chosen = 0;
  if (blocks.size() > 1) {
    if (!around.chooseCodeBlock) return;
    std::vector<std::string> items;
    for (std::size_t i = 0; i < blocks.size(); ++i)
      items.push_back(codeBlockItem(i + 1, blocks[i]));
    const std::optional<std::size_t> picked = around.chooseCodeBlock(items);
    // A dismissed chooser or an index past the end copies nothing. The blocks own their text, so
    // the cursor message isn't read again after the chooser returns.
    if (!picked || *picked >= blocks.size()) return;
    chosen = *picked;
  }
  if (!around.copyText) return;
  around.copyText(blocks[chosen].text);
  window.showNotice("Copied code block");
}

} // namespace quorl
