// The rows of each drawer kind.

#include "Quorl/Workspace/DrawerRows.hpp"

#include "Quorl/Workspace/DraftRecipe.hpp"
#include "Quorl/Workspace/Drawers.hpp"
#include "Quorl/Workspace/Forks.hpp"
#include "Quorl/Workspace/PickerState.hpp"
#include "Quorl/Workspace/SearchResults.hpp"
#include "Quorl/Workspace/Sending.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "Quorl/Workspace/Writing.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Runs/RunQueue.hpp"
#include "QuorlCore/Store/ChatDays.hpp"
#include "QuorlCore/Tools/MCPRegistry.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

namespace quorl {
namespace drawer_rows_detail {

// Both sides go through the same folding, so differences it removes cannot prevent a match. The
// query must occur as one unbroken piece; the looser match in `filtered` is a separate test.
bool containsFolded(std::string_view text, std::string_view query) {
  if (query.empty()) return true;
  const std::u16string haystack = searchFolded(utf16(text)).text;
  const std::u16string needle = searchFolded(utf16(query)).text;
  return haystack.find(needle) != std::u16string::npos;
}

// The text trimmed of "…", "." and blanks at both ends, lower-cased.
std::string previewKey(std::string_view text) {
  std::string lower = lowercased(text);
  // Returns how many bytes to cut at one end, or 0 to stop. The ellipsis takes several bytes in
  // UTF-8, so it is compared as a string before the single characters are tried.
  const auto trimmable = [](std::string_view s, std::size_t at, bool front) -> std::size_t {
    static constexpr std::string_view ellipsis = "…";
    if (front) {
      if (s.substr(at).starts_with(ellipsis)) return ellipsis.size();
    } else if (s.substr(0, at).ends_with(ellipsis)) {
      return ellipsis.size();
    }
    // Both reads stay inside the text because the loops call this only while `begin` is less than
    // `end`.
    const char c = front ? s[at] : s[at - 1];
    return c == '.' || c == ' ' || c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
  };
  std::size_t begin = 0;
  std::size_t end = lower.size();
  while (begin < end) {
    const std::size_t n = trimmable(lower, begin, true);
    if (n == 0) break;
    begin += n;
  }
  // Stops at `begin`, so a text made only of dots and blanks becomes empty instead of being cut
  // past its start. " Fix the bug… ." ends up as "fix the bug".
  while (end > begin) {
    const std::size_t n = trimmable(std::string_view(lower).substr(0, end), end, false);
    if (n == 0) break;
    end -= n;
  }
  return lower.substr(begin, end - begin);
}

// The summary's prompt adds nothing when it is empty or one of it and the title starts the other.
bool previewAddsNothing(std::string_view prompt, std::string_view title) {
  // A title "Fix the bug…" has the key "fix the bug", which starts the key of the prompt "Fix the
  // bug in the parser", so that prompt is not shown. A title with an empty key has the same
  // effect, since every string starts with the empty one.
  const std::string p = previewKey(prompt);
  const std::string t = previewKey(title);
  return p.empty() || p.starts_with(t) || t.starts_with(p);
}

// Skipping empty parts keeps stray separators out: "", "2/5" and "you" give "2/5 · you".
std::string joinedNonEmpty(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += " · ";
    out += part;
  }
  return out;
}

} // namespace drawer_rows_detail

std::vector<ChoiceRow> DrawerRows::filtered(std::vector<ChoiceRow> rows, const std::string& query) {
  if (query.empty()) return rows;
  std::erase_if(rows, [&](const ChoiceRow& row) {
    // Title and detail are joined by a blank, so a query may run from the end of one into the
    // start of the other. The in-order character match looks at the title only, since a long
    // detail would match almost anything.
    return !drawer_rows_detail::containsFolded(row.title + " " + row.detail, query) &&
           !subsequenceMatch(query, row.title);
  });
  return rows;
}

std::vector<ChoiceRow> DrawerRows::leadFirst(std::vector<ChoiceRow> rows,
                                             const std::vector<std::string>& lead) {
  if (lead.empty()) return rows;
  // Holds views into `lead`, which outlives the call. `lead` serves only as a set and its own
  // order is ignored: rows a, b, c, d with the lead d, b become b, d, a, c.
  const std::set<std::string_view> leading(lead.begin(), lead.end());
  std::stable_partition(rows.begin(), rows.end(),
                        [&](const ChoiceRow& row) { return leading.contains(row.id); });
  return rows;
}

std::vector<ChoiceRow> DrawerRows::rows() const {
  using Kind = Drawer::Kind;
  const std::optional<Drawer>& open = frame_.drawer().get();
  if (!open) return {};
  switch (open->kind) {
  case Kind::chats:
  case Kind::favoriteChats:
  case Kind::trash:
  case Kind::find:
    // These four kinds all draw the picker's search result; `chatRows` reads the drawer kind again
    // for the differences.
    return chatRows();
  case Kind::models:
    return modelRows();
  case Kind::instructions:
    return instructionRows();
  case Kind::effort:
    return effortRows();
  case Kind::mcp:
    return serverRows();
  case Kind::serverTools:
    return toolRows(open->server);
  case Kind::tags:
    return tagRows(open->chats);
  case Kind::commands:
  case Kind::palette:
    // The command vocabulary lives above the workspace; the command area installs its rows.
    return frame_.drawers().commandRows(open->kind);
  case Kind::instructionEditor:
  case Kind::rename:
    return {};
  }
  return {};
}

// The remembered list lies outside this object, behind the `models_` reference, so it outlasts a
// `DrawerRows` made for a single call. An input added to `ModelChoices` must also be compared
// here, or stale rows would be returned.
std::vector<ChoiceRow> DrawerRows::modelRows() const {
  const PickerState& picker = frame_.picker();
  std::vector<std::string> chosen = frame_.drawers().pickedModels();
  // Compared in place: copying the whole catalogue on every call would cost what the memo saves.
  if (models_) {
    // The comparison stops at the first difference, and the catalogue comes last, so it is
    // compared only when everything else is equal.
    const ModelChoices& last = models_->first;
    if (last.query == picker.query().get() && last.all == picker.allModels().get() &&
        last.chosen == chosen && last.lead == picker.lead().get() &&
        last.favorites == store_.favorites().get() &&
        last.connections == store_.connections().get() && last.catalog == store_.catalog().get())
      return models_->second;
  }
  // The inputs are copied from the store and the picker, so the remembered set stays as it was
  // when they change and the next call can notice.
  ModelChoices inputs{.catalog = store_.catalog().get(),
                      .connections = store_.connections().get(),
                      .query = picker.query().get(),
                      .all = picker.allModels().get(),
                      .chosen = std::move(chosen),
                      .lead = picker.lead().get(),
                      .favorites = store_.favorites().get()};
  std::vector<ChoiceRow> rows = inputs.rows();
  // The rows are built before `inputs` is moved into the memo, and they are copied in because they
  // are also returned.
  models_.emplace(std::move(inputs), rows);
  return rows;
}

std::vector<ChoiceRow> DrawerRows::instructionRows() const {
  const Recipe& recipe = frame_.draft().get().recipe;
  const PickerState& picker = frame_.picker();
  std::vector<Instruction> listed;
  std::set<std::string> ids;
  for (const Instruction& saved : store_.savedInstructions().get()) {
    // A missing archived flag counts as not archived. The id is not recorded either, so the next
    // loop can still add the instruction if the draft has it.
    if (saved.archived.value_or(false)) continue;
    listed.push_back(saved);
    ids.insert(saved.id);
  }
  // Brings in the draft's instructions that the saved list lacks or has archived, so one in use
  // can still be seen and unticked. The set insertion succeeds only for new ids, which prevents a
  // second row for a saved one.
  for (const Instruction& chosen : recipe.instructions) {
    if (ids.insert(chosen.id).second) listed.push_back(chosen);
  }
  // Ticks follow the active instructions, not everything the recipe holds, so an instruction can
  // be listed from the draft and still be unticked.
  const std::vector<Instruction> active = recipe.activeInstructions();
  std::vector<ChoiceRow> rows;
  for (const Instruction& instruction : listed) {
    rows.push_back({.id = instruction.id,
                    .title = instruction.name,
                    .detail = instruction.body,
                    .on = std::ranges::any_of(
                        active, [&](const Instruction& a) { return a.id == instruction.id; })});
  }
  // Done before "None" is added, so that row stays on top whatever the lead contains.
  rows = leadFirst(std::move(rows), picker.lead().get());
  ChoiceRow none{
      .id = "", .title = "None", .detail = "No system instruction", .on = active.empty()};
  const std::string& query = picker.query().get();
  if (query.empty()) {
    rows.insert(rows.begin(), std::move(none));
    return rows;
  }
  rows = filtered(std::move(rows), query);
  // "None" skips the general filter and stays only while the query begins its title: "no" keeps
  // it, but "system" drops it although the word is in its detail.
  if (std::string_view("none").starts_with(lowercased(query))) rows.insert(rows.begin(), none);
  return rows;
}

std::vector<ChoiceRow> DrawerRows::effortRows() const {
  const Recipe& recipe = frame_.draft().get().recipe;
  // Without generation options, or with options that set no effort, this is empty and "Default" is
  // the ticked row.
  const std::optional<std::string> current =
      recipe.generation ? recipe.generation->effort : std::nullopt;
  std::vector<std::string> noReasoning;
  std::vector<std::string> alwaysReasoning;
  const std::vector<CatalogModel>& catalog = store_.catalog().get();
  for (const std::string& id : recipe.models) {
    const auto entry =
        std::ranges::find_if(catalog, [&](const CatalogModel& model) { return model.id == id; });
    // Models missing from the catalogue, drawing models and custom ones are passed over, so the
    // notes below name none of them.
    if (entry == catalog.end() || entry->draws() || ModelID::custom(id)) continue;
    if (entry->reasons() == false) noReasoning.push_back(ModelID::shortName(id));
    if (entry->alwaysReasons()) alwaysReasoning.push_back(ModelID::shortName(id));
  }
  std::vector<ChoiceRow> rows;
  rows.push_back({.id = "",
                  .title = "Default",
                  .detail = "Omit parameter; each model uses its default",
                  .on = !current});
  for (std::string_view effort : Generation::efforts) {
    std::string detail;
    // The "none" row names the models that always reason, and the other rows name those that
    // cannot. One such model reads "always reasons", two read "always reason". With nothing to
    // skip, the detail stays empty.
    if (effort == "none") {
      if (!alwaysReasoning.empty()) {
        detail = "Skipped for " + formatList(alwaysReasoning) + " (always " +
                 (alwaysReasoning.size() == 1 ? "reasons" : "reason") + ")";
      }
    } else if (!noReasoning.empty()) {
      detail = "Skipped for " + formatList(noReasoning) + " (no reasoning)";
    }
    // An empty `current` equals no effort, so "Default" and an effort are never ticked together.
    rows.push_back({.id = std::string(effort),
                    .title = std::string(effort),
                    .detail = std::move(detail),
                    .on = current == effort});
  }
  // The "Default" row is filtered like the rest, unlike "None" among the instructions.
  return filtered(std::move(rows), frame_.picker().query().get());
}

std::vector<ChoiceRow> DrawerRows::serverRows() const {
  std::set<std::string> active;
  // The active ids are gathered once, so each server below needs only a lookup for its tick.
  for (const MCPServer& server : DraftRecipe(frame_).activeServers()) active.insert(server.id);
  std::vector<ChoiceRow> rows;
  for (const MCPServer& server : store_.mcp().servers()) {
    const std::size_t tools = server.catalog.size();
    // A server with an empty catalogue is still listed, and its detail says where to fetch tools
    // instead of showing a count.
    rows.push_back({.id = server.id,
                    .title = server.name,
                    .detail = tools == 0
                                  ? std::string("Fetch tools in Settings → Connections")
                                  : std::to_string(tools) + (tools == 1 ? " tool" : " tools"),
                    .on = active.contains(server.id)});
  }
  // The order is settled before filtering, which keeps it, so leading servers remain first among
  // the matches.
  rows = leadFirst(std::move(rows), frame_.picker().lead().get());
  return filtered(std::move(rows), frame_.picker().query().get());
}

std::vector<ChoiceRow> DrawerRows::toolRows(const std::string& server) const {
  const std::optional<Generation>& options = frame_.draft().get().recipe.generation;
  std::vector<std::string> ids;
  if (options) {
    // Enabled and disabled tool ids are put together and the registry decides which count as
    // selected, so a tick does not depend on `toolIDs` alone. Either list may be missing.
    if (options->toolIDs) ids = *options->toolIDs;
    if (options->disabledToolIDs)
      ids.insert(ids.end(), options->disabledToolIDs->begin(), options->disabledToolIDs->end());
  }
  MCPRegistry& registry = store_.mcp();
  const std::set<std::string> selected = registry.selectedToolIDs(ids);
  std::vector<ChoiceRow> rows;
  for (const OfferedTool& offered : registry.offered()) {
    // The registry offers the tools of all servers together, so the others are skipped here.
    if (offered.server != server) continue;
    const std::string id = offered.id();
    rows.push_back({.id = id,
                    .title = offered.tool.name,
                    .detail = offered.tool.description.value_or(""),
                    .on = selected.contains(id)});
  }
  return filtered(std::move(rows), frame_.picker().query().get());
}

std::vector<ChoiceRow> DrawerRows::tagRows(const std::vector<std::string>& chats) const {
  const ChatTagIndex& index = store_.tagIndex().get();
  const std::string& query = frame_.picker().query().get();
  const std::size_t total = chats.size();
  std::vector<ChoiceRow> rows;
  // The index does the matching itself, so these rows do not go through `filtered`.
  for (const ChatTag& tag : index.matching(query)) {
    // Counts how many of the drawer's chats carry the tag. With 3 chats, 2 carrying it gives "2 of
    // 3 chats" and no tick, while 3 gives a tick and no count. A chat missing from the memberships
    // has no tags.
    std::size_t carrying = 0;
    for (const std::string& chat : chats) {
      const auto found = index.memberships.find(chat);
      if (found != index.memberships.end() && found->second.contains(tag.id)) ++carrying;
    }
    std::string count;
    if (carrying > 0 && carrying < total)
      count = std::to_string(carrying) + " of " + std::to_string(total) + " chats";
    rows.push_back(
        {.id = tag.id,
         .title = tag.name,
         .detail = drawer_rows_detail::joinedNonEmpty({tag.hidden ? "Hidden" : "", count}),
         .on = carrying == total});
  }
  // Comes last, after the matching tags, and only when the index accepts the query as a new tag.
  // The title shows the name as `ChatTag::inputName` returns it, which may differ from the typed
  // text.
  if (index.canCreate(query)) {
    rows.push_back({.id = "", .title = "Create “" + ChatTag::inputName(query) + "”"});
  }
  return rows;
}

std::vector<ChoiceRow> DrawerRows::chatRows() const {
  using Kind = Drawer::Kind;
  // Needs an open drawer, since the kind is read without a test; `rows` calls this only after
  // making one.
  const Kind kind = frame_.drawer().get()->kind;
  const PickerState& picker = frame_.picker();
  const std::vector<SearchRow>& found = picker.search().get().rows;
  const ChatTagIndex& tags = store_.tagIndex().get();
  const auto& places = store_.places().get();
  // Gathered once for all rows. A pinned chat loses its favourite mark while it is in the Trash or
  // hidden by its tags.
  std::set<std::string> favorites;
  for (const Chat& chat : store_.chats().get()) {
    if (chat.pin && !frame_.chatInTrash(chat.id) && !tags.isHidden(chat.id))
      favorites.insert(chat.id);
  }
  const Date now = Date::now();
  std::map<std::string, std::string> headings;
  // True when no row has passages, so the rows are a plain list of chats and not text matches. It
  // is also true for no rows at all, hence the separate test for an empty result.
  const bool listing =
      std::ranges::none_of(found, [](const SearchRow& row) { return !row.passages.empty(); });
  if (kind == Kind::chats && listing && !found.empty()) {
    std::vector<Chat> chats;
    chats.reserve(found.size());
    // The grouping gets chats that carry only an id; their dates come from the separate map.
    for (const SearchRow& row : found) chats.push_back(Chat{.id = row.first.chat});
    const auto& modified = store_.modified().get();
    const std::unordered_map<std::string, Date> dates(modified.begin(), modified.end());
    for (const ChatDays::Section& section : ChatDays::grouped(chats, dates, now)) {
      // Only the first chat of a section is recorded, so a heading appears once: with two chats
      // under one day, the second row has no `day`.
      if (!section.chats.empty()) headings.emplace(section.chats.front().id, section.title);
    }
  }
  const std::vector<ChatConnection>& connections = store_.connections().get();
  std::vector<ChoiceRow> rows;
  rows.reserve(found.size());
  for (const SearchRow& search : found) {
    const std::string& chat = search.first.chat;
    // `hit` is the passage the picker currently shows for this chat and `index` its place among
    // the passages, counted from zero.
    const auto [index, hit] = picker.preview(search);
    ChoiceRow row;
    row.id = search.first.id();
    row.title = hit.title;
    const auto place = places.find(chat);
    if (place != places.end() && place->second.origin) row.title = Forks::forkTitle(row.title);
    // Added after the fork title is made, so the mark stands in front of the whole title.
    if (kind == Kind::find && picker.searchSelections().get().contains(chat))
      row.title = "✓ " + row.title;
    std::string position;
    // Index 1 of 5 passages reads "2/5". A single passage gets no position.
    if (search.passages.size() > 1)
      position = std::to_string(index + 1) + "/" + std::to_string(search.passages.size());
    std::string speaker;
    if (hit.speaker)
      speaker = *hit.speaker == "user" ? "you" : modelLabel(connections, *hit.speaker);
    const std::string match = drawer_rows_detail::joinedNonEmpty({position, speaker, hit.excerpt});
    std::string note;
    // Only chats with a known place and an expiry get this note, and it goes in front of the match
    // text.
    if (kind == Kind::trash && place != places.end()) {
      if (const auto expires = place->second.expiresAt())
        note = "Deletes " + Calendar::current().format(*expires, "yMMMd");
    }
    row.detail = drawer_rows_detail::joinedNonEmpty({note, match});
    row.on = picker.searchSelections().get().contains(chat);
    row.favorite = favorites.contains(chat);
    row.partial = search.partial;
    // The fields below are filled only for plain list rows. Rows in the find drawer, and rows with
    // passages, keep the defaults and show their match instead.
    if (kind != Kind::find && search.passages.empty()) {
      row.listed = true;
      const auto& summaries = store_.summaries().get();
      if (const auto summary = summaries.find(chat); summary != summaries.end()) {
        if (!drawer_rows_detail::previewAddsNothing(summary->second.prompt, hit.title))
          row.preview = summary->second.prompt;
        const auto& models = summary->second.models;
        // Keeps the last three models: five leave the third to the fifth. The size test is needed
        // because stepping back three from the end of a shorter list would pass its beginning.
        row.models.assign(models.size() > 3 ? models.end() - 3 : models.begin(), models.end());
      }
      if (const auto date = store_.modified().get().find(chat);
          date != store_.modified().get().end())
        row.modified = date->second;
      if (const auto heading = headings.find(chat); heading != headings.end())
        row.day = heading->second;
      // The run queue is asked first, so a session is looked up only for chats with replies.
      // Without a session the queue's answer is enough and the chat counts as writing; with one,
      // at least one active reply must still be in progress.
      if (store_.runQueue().hasReplies(chat)) {
        const auto window = store_.session(chat);
        row.writing = !window || std::ranges::any_of(window->sending().activeReplies(),
                                                     [](const Message& m) { return isWriting(m); });
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

} // namespace quorl
