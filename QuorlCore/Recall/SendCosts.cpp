/*
 * Keeps the cost of automatic titles and sums it up in one line of text. A chat opening is first
 * listed by `recordChatOpening`, `claimTitle` decides who may title the prompt, and
 * `recordTitleCost` later fills in the amount on both the message and the list entry. The list is
 * one stored setting that is read whole, changed and written back, so both writers do this inside
 * a transaction. `titleCostNote` only reads, comparing the title total with what the listed
 * replies cost.
 */
#include "QuorlCore/Recall/SendCosts.hpp"
#include "QuorlCore/Store/ChatStore.hpp"

#include <set>

namespace quorl {

constexpr auto sendCostFields = [](auto&& f, auto& r) {
  f.field("prompt", r.prompt).field("replies", r.replies).field("title", r.title);
};
QUORL_JSON_FIELDS(SendCost, sendCostFields);

namespace {

constexpr std::string_view listKey = "recentChatCosts";
// Only ever read, and only while nothing is stored under `listKey`. The first write through this
// class saves the filtered entries under the new key.
constexpr std::string_view olderListKey = "recentSendCosts";

std::string dollars(double amount) {
  // Keeps a tiny positive amount from reading as zero: 0.0000004 gives "<$0.000001". An amount of
  // exactly 0 goes to the formatter.
  if (amount > 0 && amount < 0.000001) return "<$0.000001";
  return formatCurrency(amount, "USD", 2, 6, "en_US");
}

} // namespace

bool SendCosts::claimTitle(const std::string& prompt) {
  return library_.joiningTransaction([&] {
    if (!ChatStore(library_).ownsRun(prompt)) return false;
    // An ignored insert returns no row, so a result means this call made the claim. This relies on
    // `prompt` being unique in the table.
    return !library_
                .query("INSERT OR IGNORE INTO title_started(prompt) VALUES(?) RETURNING prompt",
                       {prompt})
                .empty();
  });
}

void SendCosts::recordTitleCost(double cost, const std::string& prompt) {
  library_.transaction([&] {
    ChatStore chats(library_);
    if (chats.ownsRun(prompt)) {
      if (std::optional<Message> message = chats.message(prompt);
          message && message->info.titleCost != cost) {
        message->info.titleCost = cost;
        chats.update(*message);
      }
    }
    std::vector<SendCost> list = recentChatCosts();
    for (SendCost& entry : list) {
      // A prompt that has already dropped off the list changes nothing, and the setting is not
      // written.
      if (entry.prompt != prompt) continue;
      entry.title = cost;
      library_.set(listKey, list);
      break;
    }
  });
}

void SendCosts::recordChatOpening(const std::string& prompt,
                                  const std::vector<std::string>& replies, bool titling) {
  library_.joiningTransaction([&] {
    std::vector<SendCost> list = recentChatCosts();
    // Makes room before the append: a full list of 50 keeps its newest 49, and the new entry
    // brings it back to 50.
    if (list.size() >= kept) list.erase(list.begin(), list.end() - (kept - 1));
    // An absent title cost counts as unavailable in `titleCostNote`, while 0 counts as known, so
    // an opening without a title does not hold back the total.
    list.push_back(SendCost{prompt, replies, titling ? std::nullopt : std::optional<double>(0)});
    library_.set(listKey, list);
  });
}

std::vector<SendCost> SendCosts::recentChatCosts() {
  std::lock_guard lock(library_.connectionLock());
  // A stored list wins even when it is empty; the older one is read only if the setting is absent.
  if (std::optional<std::string> stored = library_.settingText(listKey)) {
    return library_.decode<std::vector<SendCost>>(*stored);
  }
  std::vector<SendCost> older = library_.setting<std::vector<SendCost>>(olderListKey, {});
  if (older.empty()) return {};
  std::vector<std::string> prompts;
  for (const SendCost& entry : older) prompts.push_back(entry.prompt);
  // Collects the prompts that have the lowest rowid in their chat, meaning they opened it. Prompts
  // whose message no longer exists are not found and drop out too. The ids travel as one JSON
  // array, so a single argument serves any number of them.
  std::set<std::string> opened;
  for (const SQLRow& row :
       library_.query("SELECT m.id FROM message m WHERE m.id IN (SELECT value FROM json_each(?))\n"
                      "AND m.rowid=(SELECT min(rowid) FROM message WHERE chat=m.chat)",
                      {library_.encode(prompts)})) {
    if (row.at(0)) opened.insert(*row.at(0));
  }
  std::erase_if(older, [&](const SendCost& entry) { return !opened.contains(entry.prompt); });
  return older;
}

std::string SendCosts::titleCostNote(std::string_view locale) {
  const std::vector<SendCost> list = recentChatCosts();
  const std::size_t n = list.size();
  if (n == 0) return "No new chats tracked yet.";
  const std::string scope = n == 1 ? "last new chat" : "last " + std::to_string(n) + " new chats";
  std::size_t known = 0;
  double total = 0;
  for (const SendCost& entry : list) {
    if (!entry.title) continue;
    ++known;
    total += *entry.title;
  }
  // One missing cost is enough to leave out the comparison with replies, since the total would be
  // too low.
  if (known < n) {
    const std::size_t missing = n - known;
    return "Title costs · " + scope + " · " + (total > 0 ? dollars(total) + " reported · " : "") +
           std::to_string(missing) + (missing == 1 ? " charge" : " charges") + " unavailable";
  }
  std::string note = dollars(total) + " for titles · " + scope;
  std::vector<std::string> replies;
  for (const SendCost& entry : list)
    replies.insert(replies.end(), entry.replies.begin(), entry.replies.end());
  const SQLRows rows =
      library_.query("SELECT count(charge), sum(charge) FROM (\n"
                     "    SELECT json_extract(value, '$.usage.cost') AS charge FROM message_info\n"
                     "    WHERE id IN (SELECT value FROM json_each(?)))",
                     {library_.encode(replies)});
  const SQLRow& row = rows.at(0);
  // `count` skips nulls, so a reply without a row or without a cost makes the count fall short: 4
  // replies with 3 costs are incomplete.
  if (sqlInteger(row.at(0)) != static_cast<std::int64_t>(replies.size())) {
    return note + " · reply costs incomplete";
  }
  const std::optional<double> spent = sqlNumber(row.at(1));
  // With no replies the counts agree at 0 and the sum is null; that case and a sum of 0 end here,
  // before the division.
  if (!spent || !(*spent > 0)) return note;
  // Titles of 0.002 against replies of 0.5 give 0.004, or 0.4%. A ratio of 0.0004 would round down
  // to zero at one decimal, so it is shown as "<0.1%".
  const double ratio = total / *spent;
  const std::string percent =
      ratio > 0 && ratio < 0.001 ? "<0.1%" : formatPercent(ratio, 1, locale);
  return note + " · " + percent + " overhead";
}

} // namespace quorl
