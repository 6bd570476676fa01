#include "QuorlCore/Model/WarningBasis.hpp"

#include <algorithm>

namespace quorl {

namespace {

std::int64_t bytes(std::string_view text) {
  return static_cast<std::int64_t>(text.size());
}

std::int64_t toolRoundBytes(const MessageInfo& info) {
  std::int64_t total = 0;
  if (!info.toolRounds) return total;
  for (const ToolRound& round : *info.toolRounds) {
    total += bytes(round.text);
    for (const ToolStep& step : round.calls) {
      total += bytes(step.call.function.arguments);
      if (step.result) total += bytes(*step.result);
    }
  }
  return total;
}

} // namespace

void WarningBasis::Contents::include(const Message& message) {
  textBytes += bytes(message.text);
  if (message.info.files) {
    files.insert(files.end(), message.info.files->begin(), message.info.files->end());
  }
  if (const std::int64_t tools = toolRoundBytes(message.info); tools >= 1) {
    auto [entry, added] = toolBytes.try_emplace(message.model, 0);
    entry->second += tools;
  }
}

std::optional<WarningBasis::UsageReport> WarningBasis::UsageReport::of(const Message& message) {
  const MessageInfo& info = message.info;
  // A reply with tool rounds reports its latest completion, which carried the whole conversation.
  const std::optional<Usage>& usage = info.toolRounds ? info.roundUsage : info.usage;
  if (!usage || !usage->prompt_tokens) return std::nullopt;
  std::int64_t reasoning = 0;
  if (usage->completion_tokens_details && usage->completion_tokens_details->reasoning_tokens) {
    reasoning = *usage->completion_tokens_details->reasoning_tokens;
  }
  return UsageReport{
      .model = message.model,
      .tokens = *usage->prompt_tokens + usage->completion_tokens.value_or(0) - reasoning,
      .instructionBytes = message.instruction ? bytes(message.instruction->body) : 0,
      .schemaTokens = info.schemaTokens.value_or(0),
      .since = {},
  };
}

WarningBasis::WarningBasis(const Tree& tree, std::optional<std::string> parent)
    : revision_(tree.revision()) {
  // Gathered from the top down, as `appending` does, so both give the same files in the same
  // order. `ancestors` ends at a missing parent and at a parent cycle.
  const Tree::Path path = tree.ancestors(parent);
  // Only the report nearest the end counts: find it first rather than replace one per reply.
  std::size_t after = 0;
  for (std::size_t i = path.size(); i-- > 0;) {
    if ((report_ = UsageReport::of(*path[i]))) {
      after = i + 1;
      break;
    }
  }
  for (std::size_t i = 0; i < path.size(); ++i) {
    const Message& message = *path[i];
    if (report_ && i >= after) report_->since.include(message);
    branch_.include(message);
    note(message);
  }
  parent_ = std::move(parent);
}

WarningBasis WarningBasis::appending(const Message& message, std::string revision) const {
  WarningBasis next = *this;
  next.revision_ = std::move(revision);
  next.parent_ = message.id;
  next.extend(message);
  return next;
}

void WarningBasis::extend(const Message& message) {
  if (auto report = UsageReport::of(message)) {
    report_ = std::move(report);
  } else if (report_) {
    report_->since.include(message);
  }
  branch_.include(message);
  note(message);
}

void WarningBasis::note(const Message& message) {
  kinds_.merge(kinds(message.info.images, message.info.files));
  if (message.info.parsed) hasParsedPDF_ = true;
  if (message.role == Role::assistant && message.info.images && !message.info.images->empty()) {
    hasGeneratedImage_ = true;
  }
}

std::set<std::string> WarningBasis::kinds(const std::optional<std::vector<std::string>>& images,
                                          const std::optional<std::vector<Attachment>>& files) {
  std::set<std::string> kinds;
  if (images && !images->empty()) kinds.insert("image");
  if (files) {
    for (const Attachment& file : *files) {
      if (file.kind == Attachment::Kind::pdf) kinds.insert("file");
      if (file.kind == Attachment::Kind::audio) kinds.insert("audio");
    }
  }
  return kinds;
}

std::string WarningBasis::named(const std::vector<std::string>& kinds, std::string_view locale) {
  std::vector<std::string> names;
  names.reserve(kinds.size());
  for (const std::string& kind : kinds) {
    if (kind == "image") {
      names.emplace_back("images");
    } else if (kind == "file") {
      names.emplace_back("PDFs");
    } else {
      names.push_back(kind);
    }
  }
  return formatList(names, locale);
}

std::int64_t WarningBasis::estimatedTokens(const Draft& draft, bool custom,
                                           std::int64_t schemaTokens, FileBytes fileBytes) const {
  std::vector<const std::string*> sending;
  for (const std::string& model : draft.recipe.models) {
    if (ModelID::custom(model).has_value() == custom) sending.push_back(&model);
  }

  // The provider's count stands for the branch up to its reply only when the next request
  // repeats that conversation: the same model (tool rounds are replayed to their own model alone)
  // and, for a custom endpoint, PDFs sent as the same text rather than parsed by the provider.
  const bool otherModel =
      !report_ || std::any_of(sending.begin(), sending.end(),
                              [&](const std::string* model) { return *model != report_->model; });
  const bool afresh =
      (!branch_.toolBytes.empty() && !sending.empty() && otherModel) ||
      (custom && kinds_.contains("file") && report_ && !ModelID::custom(report_->model));
  const Contents& base = afresh || !report_ ? branch_ : report_->since;

  const std::int64_t text = base.textBytes + bytes(draft.text);

  std::int64_t instruction = 0;
  for (const Instruction& active : draft.recipe.activeInstructions()) {
    instruction = std::max(instruction, bytes(active.body));
  }

  std::int64_t files = 0;
  for (const Attachment& file : base.files) files += fileBytes(file);
  if (draft.files) {
    for (const Attachment& file : *draft.files) files += fileBytes(file);
  }

  std::int64_t tools = 0;
  for (const std::string* model : sending) {
    if (auto found = base.toolBytes.find(*model); found != base.toolBytes.end()) {
      tools = std::max(tools, found->second);
    }
  }

  if (afresh) return (text + instruction + files + tools) / 4 + schemaTokens;
  const UsageReport none;
  const UsageReport& report = report_ ? *report_ : none;
  // Each quarter is taken on its own, as the provider's count already holds whole tokens.
  const std::int64_t conversation = std::max<std::int64_t>(
      report.tokens + text / 4 + (instruction - report.instructionBytes) / 4, 0);
  return std::max<std::int64_t>(
      conversation + (files + tools) / 4 + schemaTokens - report.schemaTokens, 0);
}

} // namespace quorl
