// This device's draft rows, one per chat and slot, and the editor position kept in a chat's row.
// The rows never leave the device; other devices see a slot's replicated revisions instead.

#include "QuorlCore/Store/LocalDrafts.hpp"
#include "QuorlCore/Store/ChatRow.hpp"
#include "QuorlCore/Store/Library.hpp"

namespace quorl {

namespace {

std::string encodeDraftRow(const Draft& draft) {
  // Written into room made up front: a row of megabytes would otherwise be moved into fresh memory
  // each time the output doubles.
  std::size_t bytes = draft.text.size();
  for (const auto* steps : {&draft.past, &draft.future}) {
    if (!*steps) continue;
    for (const DraftHistory::Step& step : **steps)
      bytes += step.old.size() + step.replacement.size();
  }
  JSONWriter writer;
  writer.reserve(bytes + bytes / 16 + 1024);
  writeJSON(writer, draft);
  return writer.take();
}

} // namespace

ChatEditor LocalDrafts::savedEditor(std::string_view chat) {
  SQLRows rows =
      library_.query("SELECT id,title,pin,cursor,target FROM chat WHERE id=?", {std::string(chat)});
  if (rows.empty()) throw AppError("That chat is no longer in the library");
  const SQLRow& row = rows.front();
  ChatEditor editor;
  editor.chat = chatFromRow(row);
  editor.cursor = row.at(3);
  editor.target = DraftTarget::fromStored(row.at(4).value_or("")).value_or(DraftTarget::root());
  return editor;
}

std::optional<Draft> LocalDrafts::draft(std::string_view chat, std::string_view target) {
  SQLRows rows = library_.query("SELECT value FROM draft WHERE chat=? AND target=?",
                                {std::string(chat), std::string(target)});
  if (rows.empty() || !rows.front().at(0)) return std::nullopt;
  return library_.decode<Draft>(*rows.front().at(0));
}

void LocalDrafts::storeLocalDraft(const std::optional<Draft>& draft, std::string_view chat,
                                  std::string_view target) {
  if (!draft) {
    library_.query("DELETE FROM draft WHERE chat=? AND target=?",
                   {std::string(chat), std::string(target)});
    return;
  }
  // The row can hold megabytes of undo history: it is moved into the arguments, not copied, and
  // updated in place, so SQLite rewrites only the pages that changed when its length stays. A
  // plain update, not an upsert: the format's partial indexes over the row's JSON test every row
  // an insert is tried with, so an upsert of an existing row parsed the new value once more.
  SQLArguments arguments{std::string(chat), std::string(target)};
  arguments.push_back(encodeDraftRow(*draft));
  std::lock_guard lock(library_.connectionLock());
  // A window saves its draft whenever it opens another chat, mostly unchanged: a row that holds
  // these bytes already is left alone, which spares those indexes a parse of both values and the
  // log a copy of every page of the row.
  if (!library_.query("SELECT 1 FROM draft WHERE chat=?1 AND target=?2 AND value=?3", arguments)
           .empty()) {
    return;
  }
  library_.query("UPDATE draft SET value=?3 WHERE chat=?1 AND target=?2", arguments);
  if (library_.changes() == 0) {
    library_.query("INSERT INTO draft(chat,target,value) VALUES(?1,?2,?3)", arguments);
  }
}

} // namespace quorl
