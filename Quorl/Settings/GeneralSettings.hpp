#pragma once

// What the General page shows beside its controls: the transcription models it offers, the
// automatic titles' footer and cost note, the inspector width's text, and the hidden tags' save.
// Plain values, so that the page stays a thin layer over them.

#include "QuorlCore/Providers/CatalogModel.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace quorl {

class Library;
class Workspace;
class WorkspaceStore;

namespace GeneralTexts {
inline constexpr std::string_view sendWithHelp =
    "Shift-Return inserts a new line. In Vim normal mode, Return sends.";
inline constexpr std::string_view autotitleOn =
    "Titles the first 4,000 characters with the cheapest selected OpenRouter chat model. In "
    "custom-only chats, the model titles the chat after its replies.";
inline constexpr std::string_view autotitleOff = "Uses the start of your first message instead.";
inline constexpr std::string_view costNoteHelp =
    "Title cost divided by the cost of the first OpenRouter replies in these chats.";
inline constexpr std::string_view costsUnavailable = "Title costs unavailable.";
inline constexpr std::string_view notifyFooter =
    "Fires once when all active replies finish while Quorl is unfocused.";
inline constexpr std::string_view voiceFooter =
    "⌘D or the mic button toggles recording (up to 15 min). Audio is transcribed by this model "
    "via OpenRouter and inserted at the caret.";
inline constexpr std::string_view menuBarHelp = "Adds New Chat and Search Chats to the menu bar.";
inline constexpr std::string_view menuBarNote = "Keeps Quorl running after its window is closed.";
} // namespace GeneralTexts

// One entry of the transcription picker: the model it selects and the name it shows.
struct TranscriptionOption {
  std::string id;
  std::string name;
  friend bool operator==(const TranscriptionOption&, const TranscriptionOption&) = default;
};

// The known transcription models, then the default model and `current` under their identifiers
// when no entry has them, sorted by name as a file manager sorts (digit runs by value).
std::vector<TranscriptionOption> transcriptionOptions(const std::vector<CatalogModel>& models,
                                                      std::string_view current);

// The first line of the Chats footer.
std::string_view autotitleFooter(bool autotitle);

// The library's note on what automatic titles cost; "Title costs unavailable." when it can't be
// worked out.
std::string titleCostNote(Library& library);

// The inspector width as the page shows it: the whole number of points and " pt". A width that is
// no finite number within the whole numbers' range shows as the nearest end of the row's range.
std::string inspectorWidthText(double width);
// The whole number the row's control holds for a stored width, within 200…380.
int inspectorWidthValue(double width);

// Whether showing the transcription picker should start a catalogue refresh: no model is known
// and the chat service can be asked.
bool wantsTranscriberRefresh(WorkspaceStore& store);

// The hidden-tags section's save: applies the typed text to the library against the names it
// started from, reloads the window's tags and returns the hidden names as they now stand. Throws
// what the library or the reload threw.
std::vector<std::string> saveHiddenTags(Workspace& m, std::string_view text,
                                        const std::vector<std::string>& from);

} // namespace quorl
