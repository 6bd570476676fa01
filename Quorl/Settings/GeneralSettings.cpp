/*
 * Computes the values the General page shows and carries out its hidden-tags save. The functions
 * keep no state of their own: each works from its arguments, and the library, store or workspace
 * passed in supplies the rest.
 */
#include "Quorl/Settings/GeneralSettings.hpp"

#include "Quorl/Workspace/LibraryReload.hpp"
#include "Quorl/Workspace/Preferences.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Recall/SendCosts.hpp"
#include "QuorlCore/Recall/TagEditor.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

namespace quorl {

namespace {

constexpr int widthMinimum = 200;
constexpr int widthMaximum = 380;

} // namespace

std::vector<TranscriptionOption> transcriptionOptions(const std::vector<CatalogModel>& models,
                                                      std::string_view current) {
  std::vector<TranscriptionOption> options;
  options.reserve(models.size() + 2);
  for (const CatalogModel& model : models) options.push_back({model.id, model.name});
  // Each pass also sees what the pass before it added, so when `current` equals the default and no
  // model has that identifier, one entry is added, not two.
  for (const std::string_view id : {Preferences::defaultVoiceModel, current}) {
    const bool listed = std::any_of(options.begin(), options.end(),
                                    [&](const TranscriptionOption& o) { return o.id == id; });
    if (!listed) options.push_back({std::string(id), std::string(id)});
  }
  // Being stable, the sort leaves entries whose names compare equal in the order they were added.
  std::stable_sort(options.begin(), options.end(),
                   [](const TranscriptionOption& a, const TranscriptionOption& b) {
                     return localizedStandardCompare(a.name, b.name) < 0;
                   });
  return options;
}

std::string_view autotitleFooter(bool autotitle) {
  return autotitle ? GeneralTexts::autotitleOn : GeneralTexts::autotitleOff;
}

std::string titleCostNote(Library& library) {
  try {
    return SendCosts(library).titleCostNote();
  } catch (const std::exception&) {
    return std::string(GeneralTexts::costsUnavailable);
  }
}

int inspectorWidthValue(double width) {
  // NaN fails every comparison, so clamp would return it unchanged, and converting it to int is
  // undefined.
  if (std::isnan(width)) return widthMinimum;
  // Clamping happens before the cast so that a huge or infinite width never reaches it. 250.9
  // gives 250, 199.5 gives 200 and 1000 gives 380.
  return static_cast<int>(
      std::clamp(std::trunc(width), double(widthMinimum), double(widthMaximum)));
}

std::string inspectorWidthText(double width) {
  return std::to_string(inspectorWidthValue(width)) + " pt";
}

bool wantsTranscriberRefresh(WorkspaceStore& store) {
  return store.transcribers().get().empty() && store.transport().ready();
}

std::vector<std::string> saveHiddenTags(Workspace& m, std::string_view text,
                                        const std::vector<std::string>& from) {
  // The order matters: the library is changed first, then the tags are reloaded, and only then is
  // the index read for the names to return. If the update throws, the reload is skipped.
  TagEditor(m.store().library()).updateHiddenTags(text, from);
  m.reloading().reloadTags();
  return m.store().tagIndex().get().hiddenNames();
}

} // namespace quorl
