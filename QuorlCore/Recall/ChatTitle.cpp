/*
 * Names a conversation from its opening message and records what the naming cost. `request` picks
 * a model by price and builds the prompt; `generate` claims the job, collects the stream in a
 * shared `JobState` and applies what `cleanTitle` makes of the text. The cost comes from the
 * stream or, failing that, from calls to `spent` in `waitForCost`, and `finish` records it. The
 * transport gets fresh tokens and the caller's is only polled, because a transport drops the
 * callbacks of a cancelled token and `done` would then never run.
 */
#include "QuorlCore/Recall/ChatTitle.hpp"
#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Model/TranscriptContent.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Recall/SendCosts.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>

namespace quorl::ChatTitle {

const std::string_view titleInstruction =
    "You name conversations for a sidebar, where the title's job is to help the user find this "
    "conversation again later. Reply with a title of two to six words for a conversation that "
    "opens with the message between the <message> tags. Lead with the specific subject of the "
    "message, not the kind of request, and keep any names or details that would distinguish it "
    "from similar conversations. Use sentence case: capitalize only the first word and proper "
    "nouns. Don't answer the message. Plain text only: no quotes, no markdown, no closing "
    "punctuation. Write the title in the language of the message.";

namespace {

// Both limits count graphemes, not bytes, so a cut doesn't split a character the reader sees as
// one.
constexpr std::size_t promptCharacters = 4000;
constexpr std::size_t titleCharacters = 80;

std::optional<double> number(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return nonNegativeDecimal(*text);
}

// Without the leading and trailing characters `trimmed` accepts.
template <class Trimmed> std::string_view trim(std::string_view text, Trimmed trimmed) {
  // Works in whole code points, so marks of several bytes, such as curly quotes, can be trimmed
  // too.
  std::size_t first = 0;
  while (first < text.size()) {
    std::size_t pos = first;
    if (!trimmed(decodeCodePoint(text, pos))) break;
    first = pos;
  }
  std::size_t last = text.size();
  // From the end, `start` first steps back over continuation bytes: for a three-byte curly quote
  // it moves from `last - 1` to `last - 3`.
  while (last > first) {
    std::size_t start = last - 1;
    while (start > first && isUTF8Continuation(static_cast<unsigned char>(text[start]))) --start;
    std::size_t pos = start;
    if (!trimmed(decodeCodePoint(text, pos))) break;
    last = start;
  }
  return text.substr(first, last - first);
}

bool horizontalSpace(char32_t c) {
  return c == ' ' || c == '\t';
}

} // namespace

// The sum of both rates is the yardstick for comparing models. If either is missing or can't be
// read, the price is unknown rather than zero, so the model doesn't pass for a free one.
std::optional<double> price(const CatalogModel& model) {
  if (!model.pricing) return std::nullopt;
  const std::optional<double> prompt = number(model.pricing->prompt);
  const std::optional<double> completion = number(model.pricing->completion);
  if (!prompt || !completion) return std::nullopt;
  return *prompt + *completion;
}

// A model that needn't reason gets "none". Otherwise the list is searched from the back, which
// counts on it running from most to least effort: "high", "low", "none" gives "low". With nothing
// usable listed the result is "minimal".
std::optional<std::string> leastEffort(const CatalogModel& model) {
  if (!model.reasoning) return std::nullopt;
  if (!model.reasoning->mandatory.value_or(false)) return "none";
  const std::vector<std::string> efforts =
      model.reasoning->supported_efforts.value_or(std::vector<std::string>{});
  for (auto it = efforts.rbegin(); it != efforts.rend(); ++it) {
    if (*it != "none") return *it;
  }
  return "minimal";
}

std::optional<RequestBody> request(std::string_view prompt, const Recipe& recipe,
                                   const std::vector<CatalogModel>& catalog) {
  if (recipe.models.empty()) return std::nullopt;
  std::map<std::string, const CatalogModel*, std::less<>> entries;
  for (const CatalogModel& model : catalog) entries.emplace(model.id, &model);
  const auto entryOf = [&](const std::string& id) -> const CatalogModel* {
    auto found = entries.find(id);
    return found == entries.end() ? nullptr : found->second;
  };

  std::optional<std::string> chosen;
  std::optional<std::string> effort;
  double cheapest = std::numeric_limits<double>::infinity();
  for (const std::string& id : recipe.models) {
    if (ModelID::custom(id)) continue;
    const CatalogModel* entry = entryOf(id);
    if (entry && entry->draws()) continue;
    // An unknown price takes the current best as its cost, so it can be the first choice but can't
    // displace one. With prices unknown, 3, 3 and 2, the choice goes from the first model to the
    // second and ends at the fourth.
    const double cost = entry ? price(*entry).value_or(cheapest) : cheapest;
    // Equal prices, unknown ones included, keep the earlier model.
    if (!chosen || cost < cheapest) {
      chosen = id;
      cheapest = entry ? price(*entry).value_or(std::numeric_limits<double>::infinity())
                       : std::numeric_limits<double>::infinity();
    }
  }
  if (chosen) {
    if (const CatalogModel* entry = entryOf(*chosen)) effort = leastEffort(*entry);
  } else if (std::all_of(recipe.models.begin(), recipe.models.end(),
                         [](const std::string& id) { return ModelID::custom(id).has_value(); })) {
    // Custom models are used only when the recipe holds nothing else; a mix of custom and drawing
    // models gives no request.
    chosen = recipe.models.back();
    effort = "none";
  } else {
    return std::nullopt;
  }

  RequestBody body;
  body.model = *chosen;
  body.messages.push_back(
      WireMessage{.role = Role::system, .content = std::string(titleInstruction)});
  body.messages.push_back(WireMessage{
      .role = Role::user,
      .content = "<message>\n" + graphemePrefix(prompt, promptCharacters) + "\n</message>"});
  body.stream = true;
  body.generation.effort = effort;
  const CatalogModel* entry = entryOf(*chosen);
  const bool takesReasoning =
      !entry || !entry->supported_parameters ||
      std::find(entry->supported_parameters->begin(), entry->supported_parameters->end(),
                "reasoning") != entry->supported_parameters->end();
  // The cap is left off when the model may reason, since reasoning could use up the 40 tokens
  // before any title text. A model without a catalogue entry or parameter list counts as taking
  // reasoning.
  if (effort == "none" || !takesReasoning) body.max_tokens = 40;
  return body;
}

// Keeps the first line with text and strips its label, surrounding marks and final full stops:
// `Title: "Rust lifetimes."` becomes `Rust lifetimes`. An empty result means there is no title,
// and `generate` then applies none.
std::string cleanTitle(std::string_view answer) {
  const Message reply{.role = Role::assistant, .text = std::string(answer)};
  const std::string content = transcriptContent(reply).answer;
  std::string_view text = trim(content, [](char32_t c) { return isWhiteSpace(c); });
  if (text.starts_with("<think>")) {
    const std::size_t close = text.find("</think>");
    // An unclosed block means the answer ended while still thinking, so nothing in it can serve as
    // a title.
    if (close == std::string_view::npos) return {};
    text = text.substr(close + std::string_view("</think>").size());
  }
  // The first line with anything on it.
  std::string_view line;
  std::size_t pos = 0;
  while (pos < text.size() && line.empty()) {
    std::size_t end = pos;
    while (end < text.size()) {
      std::size_t next = end;
      if (isLineBreakCharacter(decodeCodePoint(text, next))) break;
      end = next;
    }
    line = trim(text.substr(pos, end - pos), horizontalSpace);
    pos = end;
    // Steps over the line break itself; without this the next round would stop at the same break
    // forever.
    if (pos < text.size()) decodeCodePoint(text, pos);
  }
  std::string title(line);
  if (asciiLowercased(std::string_view(title).substr(0, 6)) == "title:") {
    // Six characters, which here are six bytes: "title:" in any case is ASCII.
    title.erase(0, 6);
  }
  const std::u32string marks = U" \t\"'\u201C\u201D\u2018\u2019`*_#";
  title =
      std::string(trim(title, [&](char32_t c) { return marks.find(c) != std::u32string::npos; }));
  while (title.ends_with('.')) title.pop_back();
  const std::string collapsed = collapsedWhiteSpace(title);
  if (graphemeCount(collapsed) <= titleCharacters) return collapsed;
  // The ellipsis comes on top of the 80 graphemes.
  return std::string(trim(graphemePrefix(collapsed, titleCharacters), horizontalSpace)) + "…";
}

namespace {

// What one title job has collected; shared by the stream's callbacks and the waits.
struct JobState {
  ChatTitle::TitleJob job;
  // The three references aren't owned: library, transport and scheduler must outlive the job's
  // last callback.
  Library& library;
  Transport& transport;
  Scheduler& scheduler;
  CancellationToken cancel;
  std::function<void(Result<void>)> done;
  std::string text;
  std::optional<std::string> finishReason;
  std::optional<double> cost;
  std::optional<std::string> generation;
  std::size_t wait = 0;
};

void finish(const std::shared_ptr<JobState>& state) {
  // Without a cost the job still ends as a success. `recorded` runs only after the cost has been
  // stored.
  if (state->cost) {
    try {
      SendCosts(state->library).recordTitleCost(*state->cost, state->job.prompt);
    } catch (...) {
      state->done(Result<void>::failure(std::current_exception()));
      return;
    }
    if (state->job.recorded) state->job.recorded();
  }
  state->done(Result<void>());
}

// Sleeps the next wait, then asks the service for the cost.
void waitForCost(const std::shared_ptr<JobState>& state) {
  // Each call uses up one wait. With two waits and no cost found, the service is asked twice and
  // the third call finishes without one.
  if (state->wait >= state->job.costWaits.size()) return finish(state);
  const Duration delay = state->job.costWaits[state->wait++];
  state->scheduler.after(delay, [state] {
    if (state->cancel.isCancelled()) {
      state->done(Result<void>::failure(
          std::make_exception_ptr(AppError("The title’s cost was no longer awaited."))));
      return;
    }
    // `generation` is set here, as `generate` tests it before the first wait. An error and an
    // answer without a cost are treated alike: the next wait follows.
    state->transport.spent(*state->generation, CancellationToken(),
                           [state](Result<std::optional<Usage>> answer) {
                             if (answer.ok() && answer.value() && answer.value()->cost) {
                               state->cost = answer.value()->cost;
                               return finish(state);
                             }
                             waitForCost(state);
                           });
  });
}

} // namespace

void generate(TitleJob job, Library& library, Transport& transport, Scheduler& scheduler,
              CancellationToken cancel, std::function<void(Result<void>)> done) {
  if (cancel.isCancelled()) return done(Result<void>());
  bool claimed = false;
  try {
    claimed = SendCosts(library).claimTitle(job.prompt);
  } catch (...) {
    return done(Result<void>::failure(std::current_exception()));
  }
  if (!claimed) return done(Result<void>());
  // The job, token and `done` are moved into the state, so the parameters mustn't be used below.
  // The callbacks' shared ownership keeps the state alive between them.
  auto state = std::make_shared<JobState>(
      JobState{std::move(job), library, transport, scheduler, std::move(cancel), std::move(done)});
  const bool custom = ModelID::custom(state->job.request.model).has_value();
  // The stream gets a token of its own: a cost that already arrived is recorded even when the
  // caller gives up meanwhile.
  transport.events(
      state->job.request,
      [state](const StreamChunk& chunk) {
        if (chunk.choices && !chunk.choices->empty()) {
          const auto& choice = chunk.choices->front();
          if (choice.delta && choice.delta->content) state->text += *choice.delta->content;
          if (choice.finish_reason) state->finishReason = choice.finish_reason;
        }
        // The text accumulates over the chunks, while for the cost and the id the last value
        // reported counts.
        if (chunk.usage && chunk.usage->cost) state->cost = chunk.usage->cost;
        if (chunk.id) state->generation = chunk.id;
      },
      CancellationToken(),
      [state, custom](Result<void> streamed) {
        // A custom model's title is dropped when the stream gave a finish reason other than
        // "stop", such as "length"; other models' titles are kept even then.
        if (streamed.ok() && !state->cancel.isCancelled() &&
            !(custom && state->finishReason && *state->finishReason != "stop")) {
          const std::string title = cleanTitle(state->text);
          if (!title.empty() && state->job.apply) state->job.apply(title);
        }
        // Custom models end here, with no cost looked up or recorded.
        if (custom) return state->done(Result<void>());
        // Reached after a failed stream too, so a cost it ran up can still be recorded.
        if (!state->cost && state->generation && !state->job.costWaits.empty()) {
          return waitForCost(state);
        }
        finish(state);
      });
}

} // namespace quorl::ChatTitle
