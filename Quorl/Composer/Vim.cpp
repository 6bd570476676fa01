// Modal editing after the Vim editor, as a plain value changed one key at a time.

#include "Quorl/Composer/Vim.hpp"

namespace quorl {

void Vim::handle(std::string_view, EditBuffer&) {}
CharRange Vim::selectionRange(const EditBuffer& buffer) const {
  return {buffer.cursor, buffer.cursor};
}
void Vim::adoptMode(Mode next) {
  mode = next;
  pending.clear();
  column.reset();
  insertStart.reset();
}
void Vim::openInsertRun(const EditBuffer& buffer) {
  insertStart = buffer;
  insertSelection.reset();
  insertKeys.assign(1, 'i');
  pending.clear();
  column.reset();
}
VimCommand Vim::parse(std::string_view, bool) {
  return {};
}
void Vim::escape(EditBuffer&) {}
void Vim::repeatLastChange(EditBuffer&) {}
void Vim::carryOut(const VimCommand&, std::string_view, EditBuffer&) {}
void Vim::perform(const VimCommand&, std::string_view, EditBuffer&) {}
std::optional<int> Vim::motionTarget(std::string_view, int, int, std::optional<int>,
                                     const EditBuffer&) {
  return std::nullopt;
}
std::string Vim::resolveFind(std::string_view motion) {
  return std::string(motion);
}
std::optional<CharRange> Vim::textObjectRange(std::string_view, bool, int, const EditBuffer&) {
  return std::nullopt;
}
void Vim::applyOperator(std::string_view, int, int, bool, std::string_view, EditBuffer&) {}
void Vim::cut(std::string_view, int, int, bool, std::string_view, EditBuffer&) {}
std::string Vim::toggledCase(std::string_view text) {
  return std::string(text);
}

} // namespace quorl
