#pragma once

// One row of a drawer's list, as every drawer kind fills it and every drawer view draws it. A view
// reads these fields only; what a row does is the workspace's (`Drawers`).

#include "QuorlCore/Platform/Date.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorl {

struct ChoiceRow {
  // What the row stands for: a chat or message, model, instruction, effort, server, tool
  // ("server/tool"), tag or command identifier; "" for the special rows ("None", "Default",
  // "Create …").
  std::string id;
  std::string title;
  // The second, dimmer text; "" for none.
  std::string detail;
  // Ticked.
  bool on = false;
  // A favourite (a pinned chat, a starred model).
  bool favorite = false;
  // A search row that matched only part of the query.
  bool partial = false;
  // A plain listing row of a chat list, not a text match.
  bool listed = false;
  // The prompt of the chat's summary, drawn after the title.
  std::string preview;
  // The models of the chat's summary, at most three.
  std::vector<std::string> models;
  std::optional<Date> modified;
  // The day heading drawn above this row.
  std::optional<std::string> day;
  // None: nothing queued or running; false: queued or running; true: a reply is producing text.
  std::optional<bool> writing;

  friend bool operator==(const ChoiceRow&, const ChoiceRow&) = default;
};

} // namespace quorl
