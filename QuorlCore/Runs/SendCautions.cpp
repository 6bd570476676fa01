/*
 * Works out the warnings shown before a draft is sent, and the token estimate behind the context
 * warnings. `cautions` goes through the draft's models once per topic, appending to one list in
 * display order, and each topic picks its models with the same small filters. Custom-connection
 * models and chat models get separate estimates from `estimatedTokens`, because a PDF counts as
 * text only for the former. Cautions marked as blocking cover what would be refused or lost
 * outright; context overflow blocks only sends made by an agent.
 */
#include "QuorlCore/Runs/SendCautions.hpp"

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Providers/ReplyRequest.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace quorl {

namespace {

// Returns a reference into `draft`, or to a static empty list when no generation or tools are set,
// so the result must not outlive the draft.
const std::vector<std::string>& toolList(const Draft& draft) {
  static const std::vector<std::string> none;
  const auto& generation = draft.recipe.generation;
  return generation && generation->toolIDs ? *generation->toolIDs : none;
}

// Warns from 90 % of the window, as the estimate is rough: with a window of 10,000, an estimate of
// 9,500 overflows and 8,000 does not. A missing or zero window never overflows.
bool overflows(const CatalogModel& model, std::int64_t estimate) {
  return model.context_length && *model.context_length > 0 &&
         0.9 * static_cast<double>(*model.context_length) < static_cast<double>(estimate);
}

// Some listed model's window is smaller than the estimate itself, not only its 90 % margin.
bool beyondWindow(const std::vector<const CatalogModel*>& models, std::int64_t estimate) {
  // Reads `context_length` unchecked, so pass only models that `overflows` has accepted. With a
  // window of 10,000, an estimate of 9,500 gives false here and 10,500 gives true.
  return std::any_of(models.begin(), models.end(),
                     [&](const CatalogModel* model) { return *model->context_length < estimate; });
}

std::vector<std::string> ids(const std::vector<const CatalogModel*>& models) {
  std::vector<std::string> result;
  result.reserve(models.size());
  for (const CatalogModel* model : models) result.push_back(model->id);
  return result;
}

// A chat model is one that neither belongs to a custom connection nor draws pictures.
bool chats(const CatalogModel& model) {
  return !model.isCustom() && !model.draws();
}

} // namespace

std::string SendCautions::thousands(std::int64_t value) {
  // Zero and negative values also pass through unchanged. There is no unit above "k": 1,000,000
  // becomes "1000k".
  if (value <= 999) return std::to_string(value);
  return std::to_string(std::llround(static_cast<double>(value) / 1000.0)) + "k";
}

std::int64_t SendCautions::estimatedTokens(const Draft& draft, const WarningBasis& history,
                                           bool custom, MCPRegistry& mcp) {
  const std::int64_t schema = mcp.schemaTokens(toolList(draft));
  AttachmentStore attachments(library_);
  return history.estimatedTokens(
      draft, custom, schema, [&](const Attachment& file) -> std::int64_t {
        // The try sits inside the callback, so one unreadable file loses only its own share and
        // the rest of the estimate stands.
        try {
          switch (file.kind) {
          case Attachment::Kind::text:
            return attachments.textBytes(file.id);
          case Attachment::Kind::pdf:
            // A custom endpoint gets the PDF's text; a provider parses the file on its side.
            return custom ? attachments.extractedPDF(file.id)->byteCount : 0;
          case Attachment::Kind::audio:
            return 0;
          }
        } catch (const std::exception&) {
          // An attachment that cannot be read adds nothing to a figure shown as a guess.
        }
        // Reached after a failed read, and for kinds the switch doesn't name.
        return 0;
      });
}

std::vector<Caution> SendCautions::cautions(const Draft& draft, const WarningBasis& history,
                                            const std::vector<CatalogModel>& models,
                                            MCPRegistry& mcp, ModelLabel modelLabel, bool agentSend,
                                            std::string_view locale) {
  std::vector<Caution> result;
  // Turns model ids into their display labels, joined as a list in the user's locale. Remedies
  // take the ids themselves, so keep both forms apart.
  const auto names = [&](const std::vector<std::string>& listed) {
    std::vector<std::string> labels;
    labels.reserve(listed.size());
    for (const std::string& id : listed) labels.push_back(modelLabel(id));
    return formatList(labels, locale);
  };
  // Keeps the order of `models` and returns pointers into it, valid only while that vector is left
  // alone.
  const auto listWhere = [&](auto&& keep) {
    std::vector<const CatalogModel*> listed;
    for (const CatalogModel& model : models) {
      if (keep(model)) listed.push_back(&model);
    }
    return listed;
  };
  const std::optional<Generation>& generation = draft.recipe.generation;

  // Tools.
  if (const std::vector<std::string>& tools = toolList(draft); !tools.empty()) {
    const std::set<std::string> selected = mcp.selectedToolIDs(tools);
    // Compares counts to notice a gap: three selected ids with only two tools found raises the
    // caution. Both sides come from the same set, so an id selected twice can't cause a false
    // alarm.
    if (mcp.selectedTools(selected).size() != selected.size()) {
      result.push_back({.id = "missing-tools",
                        .text = "A selected MCP tool is unavailable.",
                        .detail = "Update the selected tools on this device.",
                        .blocks = true});
    }
    // Uses the same rule as `RunRouting::prepareRun`: a model without a parameter list is assumed
    // to accept tools. If the two drift apart, a send could pass here and be refused there.
    const auto toolless = ids(listWhere([](const CatalogModel& model) {
      if (model.draws()) return true;
      const auto& parameters = model.supported_parameters;
      return parameters &&
             std::find(parameters->begin(), parameters->end(), "tools") == parameters->end();
    }));
    if (!toolless.empty()) {
      result.push_back({.id = "tool-models",
                        .text = names(toolless) + " cannot call tools.",
                        .remedies = {Caution::Remedy::leaveOut(toolless)},
                        .blocks = true});
    }
  }

  // Attachments, and the PDFs a provider will pay to parse.
  const std::set<std::string> draftKinds = WarningBasis::kinds(draft.images, draft.files);
  // Kinds already on the branch count as well as the draft's, since earlier attachments travel
  // again with the history.
  std::set<std::string> allKinds = history.kinds();
  allKinds.insert(draftKinds.begin(), draftKinds.end());
  if (!allKinds.empty()) {
    // OCR runs only on a PDF that goes out: a new one, or one of the branch that no reply has
    // parsed yet (a parsed one travels as the provider's own annotations).
    const bool ocrRuns = draftKinds.contains("file") ||
                         (history.kinds().contains("file") && !history.hasParsedPDF());
    std::vector<std::string> unsupported;
    // Kinds lacking in any model, each once and in order of first mention: if one model lacks
    // files and the next lacks files and images, this holds files, then images.
    std::vector<std::string> gathered;
    std::vector<std::string> ocr;
    for (const CatalogModel& model : models) {
      std::set<std::string> asked = allKinds;
      if (model.draws()) {
        // A drawing model is sent the last prompt alone, with the last drawn picture.
        asked = draftKinds;
        // An unknown image ability still adds the picture. A model known not to take images isn't
        // asked for it, so an earlier drawing alone raises no caution.
        if (history.hasGeneratedImage() && model.takes("image") != false) asked.insert("image");
      }
      const Fit fitted = fit(model, asked);
      // A model that lacks something is never also listed for OCR, as it can't be sent to anyway.
      if (!fitted.lacking.empty()) {
        unsupported.push_back(model.id);
        for (const std::string& kind : fitted.lacking) {
          if (std::find(gathered.begin(), gathered.end(), kind) == gathered.end()) {
            gathered.push_back(kind);
          }
        }
      } else if (fitted.pdf == "mistral-ocr" && ocrRuns) {
        ocr.push_back(model.id);
      }
    }
    if (!unsupported.empty()) {
      result.push_back({.id = "attachments",
                        .text = names(unsupported) +
                                (unsupported.size() == 1 ? " doesn't" : " don't") + " support " +
                                WarningBasis::named(gathered, locale) + ".",
                        .detail = "Remove the model or attachment to send.",
                        .remedies = {Caution::Remedy::leaveOut(unsupported)},
                        .blocks = true});
    }
    if (!ocr.empty()) {
      result.push_back(
          {.id = "ocr",
           .text = names(ocr) + " can't read PDFs; OpenRouter OCR will run ($2 / 1,000 pages).",
           .detail = "Parsed once per branch via mistral-ocr; extracted text is reused on later "
                     "turns.",
           .remedies = {Caution::Remedy::leaveOut(ocr)}});
    }
  }

  // Custom connections: no web search, PDFs as their text, their own context windows.
  if (const auto custom = listWhere([](const CatalogModel& model) { return model.isCustom(); });
      !custom.empty()) {
    // Shared by the PDF cautions below: each one names all custom models, because extracted text
    // is the only form in which they get a PDF.
    const std::vector<std::string> customIDs = ids(custom);
    const std::string customNames = names(customIDs);
    if (generation && generation->web == true) {
      result.push_back({.id = "custom-options", .text = customNames + " will skip web search."});
    }

    std::set<std::string> seen;
    const auto checkPDF = [&](const Attachment& file) {
      // The kind is tested before the insert, so `seen` holds PDFs only. A PDF both on the branch
      // and in the draft is reported once, which also keeps the "pdf-" ids unique.
      if (file.kind != Attachment::Kind::pdf || !seen.insert(file.id).second) return;
      std::shared_ptr<const ExtractedPDF> extracted;
      try {
        extracted = AttachmentStore(library_).extractedPDF(file.id);
      } catch (const std::exception&) {
        // Unreadable bytes send no text either; the caution says so.
      }
      // No words at all blocks the send, because the model would get nothing of the file. Missing
      // pages alone, handled below, only warn.
      if (!extracted || extracted->words.empty()) {
        result.push_back({.id = "pdf-" + file.id,
                          .text = file.name + " has no extractable text for " + customNames + ".",
                          .remedies = {Caution::Remedy::leaveOut(customIDs)},
                          .blocks = true});
      } else if (!extracted->missingPages.empty()) {
        std::string pages;
        // Builds a plain comma list, so missing pages 2 and 5 read "2, 5".
        for (std::int64_t page : extracted->missingPages) {
          if (!pages.empty()) pages += ", ";
          pages += std::to_string(page);
        }
        result.push_back({.id = "pdf-" + file.id,
                          .text = file.name + " has no extractable text on pages " + pages + ".",
                          .detail = "Only extracted text goes to " + customNames + "."});
      }
    };
    // The branch's files come before the draft's, which sets the order of the PDF cautions.
    for (const Attachment& file : history.files()) checkPDF(file);
    if (draft.files) {
      for (const Attachment& file : *draft.files) checkPDF(file);
    }

    // Passing true makes PDFs count by their extracted text, so this figure can exceed the one for
    // chat models below.
    const std::int64_t estimate = estimatedTokens(draft, history, true, mcp);
    // `listWhere` filters all models again, so the custom test must be repeated here.
    const auto overflowing = listWhere(
        [&](const CatalogModel& model) { return model.isCustom() && overflows(model, estimate); });
    if (!overflowing.empty()) {
      const std::vector<std::string> listed = ids(overflowing);
      // Between 90 % and the full window this only warns, even for an agent. Past the window an
      // agent's send is blocked, while a person may still go ahead.
      result.push_back({.id = "custom-context",
                        .text = "Chat may exceed context for " + names(listed) + ".",
                        .detail = "Estimated prompt: " + thousands(estimate) + " tokens.",
                        .remedies = {Caution::Remedy::leaveOut(listed)},
                        .blocks = agentSend && beyondWindow(overflowing, estimate)});
    }
  }

  // Reasoning effort a chat model cannot take, or cannot turn off.
  if (generation && generation->effort) {
    const std::string& effort = *generation->effort;
    // Any effort but "none" asks for reasoning, so it matters to models that can't reason; "none"
    // matters to those that can't stop. One draft therefore never gets both cautions.
    if (effort != "none") {
      // Only a definite no is listed; a model whose reasoning ability is unknown draws no caution.
      // `chats` leaves out custom and drawing models.
      const auto plain = ids(listWhere(
          [](const CatalogModel& model) { return chats(model) && model.reasons() == false; }));
      if (!plain.empty()) {
        result.push_back({.id = "plain",
                          .text = names(plain) + (plain.size() == 1 ? " doesn't" : " don't") +
                                  " support reasoning; " + effort + " effort will be omitted.",
                          .detail = "Sending a reasoning effort parameter would fail the request.",
                          .remedies = {Caution::Remedy::leaveOut(plain)}});
      }
    } else {
      const auto bound = ids(listWhere(
          [](const CatalogModel& model) { return chats(model) && model.alwaysReasons(); }));
      if (!bound.empty()) {
        result.push_back(
            {.id = "bound",
             .text = names(bound) + " always " + (bound.size() == 1 ? "reasons" : "reason") +
                     "; using default effort.",
             .detail = "Reasoning can't be disabled, so the effort parameter will be omitted.",
             .remedies = {Caution::Remedy::leaveOut(bound)}});
      }
    }
  }

  // The context windows of chat models. Without a known window nothing can overflow, and the
  // estimate is not worth making.
  const auto windowed = listWhere([](const CatalogModel& model) {
    return chats(model) && model.context_length && *model.context_length > 0;
  });
  // The early returns from here on are sound only because context is the last topic; a new caution
  // has to go above them.
  if (windowed.empty()) return result;
  // Passing false counts PDFs as nothing, since the provider parses them on its side.
  const std::int64_t estimate = estimatedTokens(draft, history, false, mcp);
  std::vector<const CatalogModel*> overflowing;
  std::copy_if(windowed.begin(), windowed.end(), std::back_inserter(overflowing),
               [&](const CatalogModel* model) { return overflows(*model, estimate); });
  if (overflowing.empty()) return result;

  // An unset `trim` counts as off.
  const bool trimming = generation && generation->trim == true;
  const std::vector<std::string> listed = ids(overflowing);
  std::vector<std::string> limits;
  limits.reserve(overflowing.size());
  for (const CatalogModel* model : overflowing) {
    // Each limit is rounded like the estimate, so the two can look equal: 9,500 tokens against a
    // window of 10,000 shows "~10k tokens" beside "limit: 10k".
    limits.push_back(ModelID::shortName(model->id) +
                     " limit: " + thousands(*model->context_length));
  }
  // The caution stays when trimming is on, but then says what will be cut and never blocks. Its
  // first remedy flips the setting, offering to turn trimming on when it is off and off when it is
  // on.
  result.push_back(
      {.id = "context",
       .text = (trimming ? "Middle-out trimming enabled for " : "Chat may exceed context for ") +
               names(listed) + ".",
       .detail = "~" + thousands(estimate) + " tokens (" + formatList(limits, locale) + "). " +
                 (trimming ? "OpenRouter will trim the middle of this send to fit."
                           : "Overflow will error unless trimming is enabled for this send."),
       .remedies = {Caution::Remedy::trim(!trimming), Caution::Remedy::leaveOut(listed)},
       .blocks = agentSend && !trimming && beyondWindow(overflowing, estimate)});
  return result;
}

} // namespace quorl
