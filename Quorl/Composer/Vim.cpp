// Modal editing after the Vim editor, as a plain value changed one key at a time.

#include "Quorl/Composer/Vim.hpp"

#include "QuorlCore/Platform/Text.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace quorl {

namespace {

// Keys as characters; keys are nearly always ASCII, which needs no segmentation.
std::vector<std::string_view> vimKeys(std::string_view keys) {
  if (std::all_of(keys.begin(), keys.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::vector<std::string_view> out;
    out.reserve(keys.size());
    // Each view points into `keys`, so the string behind it has to outlive the vector.
    for (std::size_t i = 0; i < keys.size(); ++i) out.push_back(keys.substr(i, 1));
    return out;
  }
  return graphemes(keys);
}

std::string vimJoin(const std::vector<std::string_view>& keys, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < keys.size(); ++i) out += keys[i];
  return out;
}

bool vimIsDigit(std::string_view key) {
  return key.size() == 1 && key[0] >= '0' && key[0] <= '9';
}

constexpr std::array<std::string_view, 8> vimOperators = {"d", "c",  "y",  ">",
                                                          "<", "gU", "gu", "g~"};

bool vimIsOperator(std::string_view name) {
  return std::find(vimOperators.begin(), vimOperators.end(), name) != vimOperators.end();
}

bool vimIsFindKey(std::string_view key) {
  return key == "f" || key == "F" || key == "t" || key == "T";
}

std::string vimRepeated(std::string_view text, int times) {
  std::string out;
  out.reserve(text.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The line break a new line near `p` gets: its line's own, else the one ending the line before,
// else "\n".
std::string vimLineBreakNear(const EditBuffer& buffer, int p) {
  const int end = buffer.lineEnd(p);
  if (end < buffer.count()) return std::string(buffer.character(end));
  const int start = buffer.lineStart(p);
  if (start > 0) return std::string(buffer.character(start - 1));
  return "\n";
}

// Reads a count at `i`: none (1) unless the keys there start with 1...9.
int vimReadCount(const std::vector<std::string_view>& keys, std::size_t& i) {
  // A leading 0 is the motion to the line start and is left for the parser; after another digit,
  // as in `10`, it belongs to the count.
  if (i >= keys.size() || !vimIsDigit(keys[i]) || keys[i] == "0") return 1;
  int n = 0;
  while (i < keys.size() && vimIsDigit(keys[i])) {
    // Capping at every step keeps a long run of digits from overflowing: 12345 goes 1, 12, 123,
    // 999, 999.
    n = std::min(10 * n + (keys[i][0] - '0'), 999);
    ++i;
  }
  return n < 2 ? 1 : n;
}

VimCommand vimWaiting() {
  return {};
}

// A text object, or else a motion, from the motion text `m` (step 7 of parsing).
VimCommand vimObjectOrMotion(const std::vector<std::string_view>& m, std::string op, int count) {
  VimCommand command;
  command.count = count;
  command.op = std::move(op);
  // An object needs a second key to name it, so `di` waits and `diw` is complete.
  if (!m.empty() && (m[0] == "i" || m[0] == "a")) {
    if (m.size() < 2) return vimWaiting();
    command.kind = VimCommand::Kind::textObject;
    command.around = m[0] == "a";
    command.text = std::string(m.back());
    return command;
  }
  command.kind = VimCommand::Kind::motion;
  command.text = vimJoin(m, 0);
  return command;
}

VimCommand vimMotionText(const std::vector<std::string_view>& m, std::string op, int count,
                         bool visual) {
  VimCommand command;
  command.count = count;
  if (m.size() == 1 && (m[0] == "v" || m[0] == "V")) {
    command.kind = VimCommand::Kind::visual;
    command.visualMode = m[0] == "v" ? Mode::visual : Mode::line;
    return command;
  }
  // These keys are only the first half of a motion (`gg`, `fx`), so the command waits for one more
  // key.
  if (m.size() == 1 && (m[0] == "g" || vimIsFindKey(m[0]))) return vimWaiting();
  if (op.empty() && m.size() == 1 && m[0] == "~") {
    command.kind = VimCommand::Kind::toggleCase;
    return command;
  }
  if (op.empty() && m.size() == 1 && m[0] == "J") {
    command.kind = VimCommand::Kind::join;
    return command;
  }
  if (!op.empty()) return vimObjectOrMotion(m, std::move(op), count);
  if (!m.empty() && m[0] == "r") {
    if (m.size() < 2) return vimWaiting();
    command.kind = VimCommand::Kind::replace;
    command.text = std::string(m.back());
    return command;
  }
  if (visual) return vimObjectOrMotion(m, {}, count);
  // Other text becomes a motion as it stands. `motionTarget` has no answer for one it does not
  // know, so such keys are used up and the text stays as it is.
  command.kind = VimCommand::Kind::motion;
  command.text = vimJoin(m, 0);
  return command;
}

VimCommand vimTarget(std::string op, VimCommand::Target target, int count) {
  VimCommand command;
  command.kind = VimCommand::Kind::operatorTarget;
  command.op = std::move(op);
  command.target = target;
  command.count = count;
  return command;
}

// Whether an operator also takes the character at the far end of the motion. With the cursor at 0
// in `abxc`, `dfx` finds 2 and the range grows to [0, 3), so the `x` goes too. `F` and `T` are
// absent because they run backwards, where the far end of the range is the cursor itself.
bool vimInclusive(std::string_view motion) {
  return motion == "%" || motion == "$" || motion == "e" || motion == "E" ||
         (!motion.empty() && (motion[0] == 'f' || motion[0] == 't'));
}

} // namespace

// ---- Parsing

VimCommand Vim::parse(std::string_view text, bool visual) {
  // Reads a count, then an operator with its own count and target, or else a one-key command or a
  // motion. The pending keys are parsed from their start after every key, so nothing has to be
  // remembered between calls; a command of kind `waiting` means that more keys are needed.
  const std::vector<std::string_view> keys = vimKeys(text);
  std::size_t i = 0;
  const int count = vimReadCount(keys, i);
  if (i >= keys.size()) return vimWaiting();
  const std::size_t afterCount = i;
  std::string name(keys[i]);
  // Joins the two keys of `gU`, `gu` and `g~` into one operator name. `gg` keeps the name `g`,
  // which is no operator, and is read again from `afterCount` as a motion.
  if (name == "g" && i + 1 < keys.size() &&
      (keys[i + 1] == "U" || keys[i + 1] == "u" || keys[i + 1] == "~")) {
    name += keys[i + 1];
    ++i;
  }
  ++i;
  if (vimIsOperator(name)) {
    // In visual mode the range already exists, so the operator is complete without a motion.
    if (visual) return vimTarget(name, VimCommand::Target::selection, count);
    const int second = vimReadCount(keys, i);
    if (i >= keys.size()) return vimWaiting();
    // The two counts multiply: `2d3w` covers 6 words. Both are at most 999, so the product fits an
    // int before it is capped.
    const int total = std::min(count * second, 999);
    // A doubled operator takes whole lines. For a two-key operator either of its keys completes
    // it, so `gUU` and `gUg` both act at the third key.
    if (keys[i] == name.substr(0, 1) || keys[i] == name.substr(name.size() - 1)) {
      return vimTarget(name, VimCommand::Target::lines, total);
    }
    return vimMotionText({keys.begin() + static_cast<std::ptrdiff_t>(i), keys.end()}, name, total,
                         visual);
  }
  // Starts again at the first key after the count, since `i` may already have moved past a `g` and
  // the key after it.
  const std::vector<std::string_view> rest(keys.begin() + static_cast<std::ptrdiff_t>(afterCount),
                                           keys.end());
  if (visual) {
    if (rest.size() == 1 && rest[0] == "x") {
      return vimTarget("d", VimCommand::Target::selection, count);
    }
    return vimMotionText(rest, {}, count, visual);
  }
  if (rest.size() == 1) {
    const std::string_view key = rest[0];
    using T = VimCommand::Target;
    // One-key shorthands become an operator with a target, so they share the register, cursor and
    // repeat rules of the long forms. `Y` copies to the line end, matching `D` and `C`, while `S`
    // takes whole lines like `cc`.
    if (key == "X") return vimTarget("d", T::charsBefore, count);
    if (key == "x") return vimTarget("d", T::charsAt, count);
    if (key == "s") return vimTarget("c", T::charsAt, count);
    if (key == "S") return vimTarget("c", T::lines, count);
    if (key == "D") return vimTarget("d", T::toLineEnd, count);
    if (key == "C") return vimTarget("c", T::toLineEnd, count);
    if (key == "Y") return vimTarget("y", T::toLineEnd, count);
    if (key == "i" || key == "a" || key == "I" || key == "A" || key == "o" || key == "O") {
      VimCommand command;
      command.kind = VimCommand::Kind::insert;
      command.count = count;
      command.text = std::string(key);
      return command;
    }
    if (key == "p" || key == "P") {
      VimCommand command;
      command.kind = VimCommand::Kind::put;
      command.count = count;
      command.before = key == "P";
      return command;
    }
  }
  return vimMotionText(rest, {}, count, visual);
}

// ---- Keys

void Vim::handle(std::string_view key, EditBuffer& buffer) {
  if (key == "ESC") {
    escape(buffer);
    return;
  }
  // Typed text reaches the buffer without passing through here; `escape` later works out what was
  // typed by comparing the buffer with `insertStart`.
  if (mode == Mode::insert) return;
  // `cursor` is a public field that a view can set, and the commands below index the text with it.
  buffer.cursor = std::clamp(buffer.cursor, 0, buffer.count());
  // With keys pending the dot is an ordinary character, so `f.` finds a full stop and `r.` writes
  // one.
  if (key == "." && mode == Mode::normal && pending.empty()) {
    repeatLastChange(buffer);
    return;
  }
  pending += key;
  const VimCommand command = parse(pending, mode == Mode::visual || mode == Mode::line);
  if (command.kind == VimCommand::Kind::waiting) return;
  // A moved-from string has no specified content, so it is cleared explicitly. The keys go along
  // with the command because changes store them for `.` to replay.
  const std::string keys = std::move(pending);
  pending.clear();
  carryOut(command, keys, buffer);
}

CharRange Vim::selectionRange(const EditBuffer& buffer) const {
  const int n = buffer.count();
  const int c = std::clamp(buffer.cursor, 0, n);
  const int a = std::clamp(anchor, 0, n);
  const int low = std::min(a, c);
  const int high = std::max(a, c);
  // The character under the cursor belongs to the selection: anchor 2 and cursor 5 give [2, 6). In
  // line mode the range runs to just after the last line's break, or to the end of the text.
  if (mode == Mode::visual) return {low, std::min(high + 1, n)};
  if (mode == Mode::line) return {buffer.lineStart(low), std::min(buffer.lineEnd(high) + 1, n)};
  return {c, c};
}

// Drops whatever was half done in the old mode. Without `insertStart` a following Escape has
// nothing to compare with and leaves the change that `.` repeats as it was.
void Vim::adoptMode(Mode next) {
  mode = next;
  pending.clear();
  column.reset();
  insertStart.reset();
}

// Treats typing that starts here as if `i` had been pressed, so `.` can replay it. The buffer's
// cursor must already be where the typing begins, and `mode` is left to the caller.
void Vim::openInsertRun(const EditBuffer& buffer) {
  insertStart = buffer;
  insertSelection.reset();
  insertKeys.assign(1, 'i');
  pending.clear();
  column.reset();
}

void Vim::carryOut(const VimCommand& command, std::string_view keys, EditBuffer& buffer) {
  // Taken before any edit: further down, `buffer.count() - n` is the number of characters an edit
  // added or, when negative, removed.
  const int n = buffer.count();
  const int c = buffer.cursor;
  const int k = command.count;
  switch (command.kind) {
  case VimCommand::Kind::waiting:
    return;
  case VimCommand::Kind::motion:
  case VimCommand::Kind::operatorTarget:
  case VimCommand::Kind::textObject:
    perform(command, keys, buffer);
    return;
  case VimCommand::Kind::insert: {
    const std::string& key = command.text;
    int at = c;
    if (key == "a") {
      // Steps past the character under the cursor but not past the line break, so on an empty line
      // `a` stays where it is.
      at = std::min(c + 1, buffer.lineEnd(c));
    } else if (key == "I") {
      at = motionTarget("^", c, 1, std::nullopt, buffer).value_or(c);
    } else if (key == "A") {
      at = buffer.lineEnd(c);
    } else if (key == "o") {
      const int end = buffer.lineEnd(c);
      buffer.replace(end, end, vimLineBreakNear(buffer, c));
      // The new break goes in front of the line's own break, which then ends the new empty line:
      // `ab\ncd` becomes `ab\n\ncd` and the cursor goes to 3.
      at = end + 1;
    } else if (key == "O") {
      const int start = buffer.lineStart(c);
      buffer.replace(start, start, vimLineBreakNear(buffer, c));
      at = start;
    }
    buffer.cursor = at;
    mode = Mode::insert;
    // Copied after a new line from `o` or `O` is in place and the cursor is set, so that `escape`
    // sees only the typing. Replaying the key makes the new line again.
    insertStart = buffer;
    insertSelection.reset();
    insertKeys = std::string(keys);
    pending.clear();
    column.reset();
    return;
  }
  case VimCommand::Kind::put: {
    // Returns before the keys are stored, so a put from an empty register does not replace the
    // change that `.` repeats.
    if (registerText.empty()) return;
    std::string text = vimRepeated(registerText, k);
    int at = 0;
    bool startsWithBreak = false;
    if (!linewise) {
      at = command.before ? c : std::min(c + 1, buffer.lineEnd(c));
      buffer.replace(at, at, text);
      // Counted in characters, while the text's size is in bytes. Putting `xy` after the `a` of
      // `ab` gives at 1 and added 2, so the cursor lands on 2, the `y`.
      const int added = buffer.count() - n;
      buffer.cursor = buffer.normalPosition(at + added - 1);
    } else {
      const int end = buffer.lineEnd(c);
      if (command.before) {
        at = buffer.lineStart(c);
      } else if (end == n) {
        // The last line has no line break to put the lines after: they get one before them.
        at = n;
        // The break that ends the register's text moves to its front. With `a\nb`, the cursor on
        // `b` and `x\n` in the register, `\nx` goes in at 3, and the cursor skips the break to
        // reach the `x` at 4.
        const std::size_t finalBreak = lineBreakLengthBefore(text, text.size());
        text.resize(text.size() - finalBreak);
        const int start = buffer.lineStart(c);
        text.insert(0, start > 0 ? std::string(buffer.character(start - 1)) : std::string("\n"));
        startsWithBreak = true;
      } else {
        at = std::min(end + 1, n);
      }
      buffer.replace(at, at, text);
      buffer.cursor = buffer.normalPosition(startsWithBreak ? at + 1 : at);
    }
    repeatKeys = std::string(keys);
    repeatSelection.reset();
    return;
  }
  case VimCommand::Kind::replace: {
    // With fewer than `k` characters left on the line nothing is replaced at all, rather than only
    // some of them.
    if (c + k > buffer.lineEnd(c)) return;
    buffer.replace(c, c + k, vimRepeated(command.text, k));
    buffer.cursor = c;
    return;
  }
  case VimCommand::Kind::visual:
    // The anchor is set only when a selection starts, so changing between `v` and `V` keeps its
    // origin. The key of the current mode goes back to normal mode.
    if (mode == Mode::normal) anchor = c;
    mode = mode == command.visualMode ? Mode::normal : command.visualMode;
    return;
  case VimCommand::Kind::join: {
    const int end = buffer.lineEnd(c);
    if (end >= n) {
      column.reset();
      return;
    }
    // The break and the next line's indent are replaced together: `foo\n  bar` becomes `foo bar`,
    // with the cursor on the new space at 3. An empty line, or one that already ends in white
    // space, gets no further space.
    const int start = buffer.firstNonBlank(end + 1);
    const bool bare = buffer.lineStart(c) == end || buffer.isWhitespace(end - 1);
    buffer.replace(end, start, bare ? "" : " ");
    buffer.cursor = end;
    return;
  }
  case VimCommand::Kind::toggleCase: {
    const int end = std::min(c + k, buffer.lineEnd(c));
    if (end > c) buffer.replace(c, end, toggledCase(buffer.slice(c, end)));
    // Adding the change in count keeps the cursor just after the toggled text even if the other
    // case has a different number of characters.
    buffer.cursor = buffer.normalPosition(end + (buffer.count() - n));
    return;
  }
  }
}

// ---- Escape and the repeat

void Vim::escape(EditBuffer& buffer) {
  // Reduces the insert run to three values that `.` can replay: the text typed and how many old
  // characters went before and after the starting point. Say `abcd` is entered at 2, the `b` is
  // deleted and `XY` typed, giving `aXYcd` with the cursor at 3. The shared start is 1 and the
  // shared end 2, so `typed` is `XY`, `lostBefore` is 1 and `lostAfter` is 0.
  if (mode == Mode::insert && insertStart) {
    const EditBuffer& before = *insertStart;
    const int oldCount = before.count();
    const int start = std::clamp(before.cursor, 0, oldCount);
    const int newCount = buffer.count();
    const int at = std::clamp(buffer.cursor, 0, newCount);
    // The shared start and end, compared as whole byte runs first: typing leaves both as they
    // were, so a long text costs two comparisons rather than a walk over its characters.
    const int prefixLimit = std::min(start, at);
    // The shared start may pass neither the old starting point nor the present cursor. Otherwise
    // typed or deleted characters that equal their neighbours would be counted on the wrong side.
    int prefix = 0;
    if (before.slice(0, prefixLimit) == buffer.slice(0, prefixLimit)) {
      prefix = prefixLimit;
    } else {
      while (prefix < prefixLimit && before.character(prefix) == buffer.character(prefix)) ++prefix;
    }
    // Keeps the shared end from overlapping the shared start in the new text and from reaching
    // before the starting point in the old one, so neither lost count can be negative.
    const int suffixLimit = std::min(newCount - prefix, oldCount - start);
    int suffix = 0;
    if (before.slice(oldCount - suffixLimit, oldCount) ==
        buffer.slice(newCount - suffixLimit, newCount)) {
      suffix = suffixLimit;
    } else {
      while (suffix < suffixLimit &&
             before.character(oldCount - 1 - suffix) == buffer.character(newCount - 1 - suffix)) {
        ++suffix;
      }
    }
    std::string typed(buffer.slice(prefix, newCount - suffix));
    const int lostBefore = start - prefix;
    const int lostAfter = oldCount - suffix - start;
    const bool plainInsert =
        insertKeys == "i" || insertKeys == "a" || insertKeys == "A" || insertKeys == "I";
    // Entering and leaving insert mode without a change keeps the previous change for `.`. Keys
    // such as `o` or `cw` are stored even when nothing was typed, since they are changes in
    // themselves.
    if (!(typed.empty() && lostBefore == 0 && lostAfter == 0 && plainInsert)) {
      repeatKeys = insertKeys;
      repeatSelection = insertSelection;
      inserted = std::move(typed);
      removedBefore = lostBefore;
      removedAfter = lostAfter;
    }
  }
  if (mode == Mode::insert) {
    const int c = std::clamp(buffer.cursor, 0, buffer.count());
    // The insert cursor stands between characters and the normal one on a character, so it steps
    // back onto the last one typed, but not over the line's start.
    buffer.cursor = c > buffer.lineStart(c) ? c - 1 : c;
  }
  mode = Mode::normal;
  pending.clear();
  insertStart.reset();
}

void Vim::repeatLastChange(EditBuffer& buffer) {
  const int c = buffer.cursor;
  // The change was made on a selection, so one of the same size is laid out from the cursor before
  // the keys are replayed; `handle` then parses them as visual keys. Three lines mean moving down
  // 2, and three characters from 4 put the cursor on 6.
  if (repeatSelection) {
    anchor = c;
    if (repeatSelection->linewise) {
      mode = Mode::line;
      buffer.cursor =
          motionTarget("j", c, std::max(repeatSelection->count - 1, 0), std::nullopt, buffer)
              .value_or(c);
    } else {
      mode = Mode::visual;
      buffer.cursor = std::min(c + repeatSelection->count - 1, buffer.count());
    }
  }
  // A copy is needed: the replayed command may assign `repeatKeys` while the loop still walks
  // views into its characters.
  const std::string keys = repeatKeys;
  for (const std::string_view key : vimKeys(keys)) handle(key, buffer);
  // Still being in insert mode means that the replayed command opened an insert run, and its
  // typing has yet to be applied.
  if (mode != Mode::insert) return;
  const int n = buffer.count();
  const int p = buffer.cursor;
  // Removes as many characters on each side of the cursor as the original run did, limited to the
  // text, and puts the typed text in their place.
  const int from = std::max(p - removedBefore, 0);
  const int to = std::min(p + removedAfter, n);
  buffer.replace(from, std::max(from, to), inserted);
  // The growth of the text plus what was removed is the length of the inserted text in characters.
  // With 1 removed and the count going from 4 to 5, that is 2, so the cursor ends just after it.
  buffer.cursor = from + (buffer.count() - n + (std::max(from, to) - from));
  // Leaves insert mode the way the key does. The replayed command has set a new `insertStart`, so
  // the run is measured again and a further `.` can repeat it.
  escape(buffer);
}

// ---- Motions, operator targets and text objects

std::string Vim::resolveFind(std::string_view motion) {
  // Empty when there has been no find yet, which `motionTarget` answers with no target.
  if (motion == ";") return lastFind;
  if (motion == ",") {
    if (lastFind.empty()) return {};
    static constexpr std::array<std::pair<char, char>, 4> reversed = {
        {{'f', 'F'}, {'F', 'f'}, {'t', 'T'}, {'T', 't'}}};
    std::string out = lastFind;
    // The loop has to stop at the first match: after `f` became `F`, the next entry would turn it
    // back. `lastFind` itself stays as it was, so `,` keeps meaning the opposite of the same find.
    for (const auto& [from, to] : reversed) {
      if (out[0] == from) {
        out[0] = to;
        break;
      }
    }
    return out;
  }
  const std::vector<std::string_view> keys = vimKeys(motion);
  // Every complete find is remembered here, including one that belongs to an operator, so `;`
  // after `dfx` looks for the next `x`.
  if (keys.size() == 2 && vimIsFindKey(keys[0])) lastFind = std::string(motion);
  return std::string(motion);
}

// Gives where the motion ends, or nothing when it cannot be made, in which case `perform` leaves
// the text and cursor alone. The result may be a line break or `count`: operators need that to
// reach the last character, and `perform` brings a plain move back with `normalPosition`. The call
// can change `lastFind`.
std::optional<int> Vim::motionTarget(std::string_view motionText, int from, int count,
                                     std::optional<int> keptColumn, const EditBuffer& buffer) {
  const int n = buffer.count();
  int p = std::clamp(from, 0, n);
  const int k = std::max(count, 0);
  const std::string motion = resolveFind(motionText);
  if (motion.empty()) return std::nullopt;
  const std::vector<std::string_view> keys = vimKeys(motion);

  if (motion == "h") {
    for (int i = 0; i < k && p > 0 && !buffer.isLineBreak(p - 1); ++i) --p;
    return p;
  }
  if (motion == "l") {
    // May end on the line break itself, so that `dl` on a line's last character has a range of
    // one.
    for (int i = 0; i < k && p < n && !buffer.isLineBreak(p); ++i) ++p;
    return p;
  }
  if (motion == "j" || motion == "k") {
    // The column counts characters from the line's start. A kept column survives shorter lines on
    // the way, since the limit to the line's end applies only to the result.
    const int col = keptColumn.value_or(p - buffer.lineStart(p));
    int line = buffer.lineStart(p);
    for (int i = 0; i < k; ++i) {
      if (motion == "j") {
        const int end = buffer.lineEnd(line);
        if (end >= n) break;
        line = end + 1;
      } else {
        if (line == 0) break;
        line = buffer.lineStart(line - 1);
      }
    }
    return buffer.normalPosition(std::min(line + col, buffer.lineEnd(line)));
  }
  if (motion == "G" || motion == "gg") {
    if (k < 2) return buffer.firstNonBlank(motion == "G" ? buffer.lineStart(n) : 0);
    // With a count `G` and `gg` do the same and go to that line, counted from 1. Past the last
    // line the result is the end of the text.
    int line = 0;
    for (int i = 1; i < k; ++i) {
      const int end = buffer.lineEnd(line);
      if (end >= n) return n;
      line = end + 1;
    }
    return buffer.firstNonBlank(line);
  }
  if (motion == "}" || motion == "{") {
    const bool forward = motion == "}";
    p = buffer.lineStart(p);
    // One line on, or none at the edge of the text.
    const auto step = [&](int line) -> std::optional<int> {
      if (forward) {
        const int end = buffer.lineEnd(line);
        if (end >= n) return std::nullopt;
        return end + 1;
      }
      if (line == 0) return std::nullopt;
      return buffer.lineStart(line - 1);
    };
    const int edge = forward ? buffer.normalPosition(n) : 0;
    for (int i = 0; i < k; ++i) {
      // One paragraph step passes the blank lines the cursor is on, then the lines with text, and
      // stops at the next blank line. From the start of `a\nb\n\nc`, `}` gives 4, the empty line.
      for (const bool blank : {true, false}) {
        while (buffer.isBlankLine(p) == blank) {
          const std::optional<int> next = step(p);
          if (!next) return edge;
          p = *next;
        }
      }
    }
    return p;
  }
  if (motion == "%") {
    static constexpr std::string_view openers = "([{";
    static constexpr std::string_view closers = ")]}";
    const int end = buffer.lineEnd(p);
    int at = p;
    // The cursor need not be on a bracket: the first one to its right on the same line counts, and
    // without one the motion fails.
    while (at < end) {
      const std::string_view c = buffer.character(at);
      if (c.size() == 1 && (openers.find(c[0]) != std::string_view::npos ||
                            closers.find(c[0]) != std::string_view::npos)) {
        break;
      }
      ++at;
    }
    if (at >= end) return std::nullopt;
    for (int i = 0; i < k; ++i) {
      const char bracket = buffer.character(at)[0];
      const std::size_t open = openers.find(bracket);
      const bool forward = open != std::string_view::npos;
      const std::string_view self = buffer.character(at);
      const std::string partner(1, forward ? closers[open] : openers[closers.find(bracket)]);
      // The scan starts on the bracket itself, which brings the depth to 1, and only brackets of
      // the same kind are counted. In `(a(b))` from 0 the depth goes 1, 2, 1, 0 and the partner is
      // at 5.
      int depth = 0;
      int q = at;
      bool found = false;
      while (q >= 0 && q < n) {
        const std::string_view c = buffer.character(q);
        if (c == self) ++depth;
        if (c == partner && --depth == 0) {
          found = true;
          break;
        }
        q += forward ? 1 : -1;
      }
      if (!found) return std::nullopt;
      at = q;
    }
    return at;
  }
  if (motion == "^" || motion == "_") return buffer.firstNonBlank(buffer.lineStart(p));
  if (motion == "0") return buffer.lineStart(p);
  if (motion == "$") return buffer.normalPosition(buffer.lineEnd(p));
  if (motion == "w" || motion == "W") {
    const bool big = motion == "W";
    for (int i = 0; i < k && p < n; ++i) {
      // Passes the rest of the current run, then the white space after it, line breaks included.
      // In `foo, bar` from 0, `w` stops at the comma, 3, while `W` treats `foo,` as one word and
      // stops at 5.
      const int kind = buffer.wordClass(p, big);
      while (p < n && buffer.wordClass(p, big) == kind) ++p;
      while (p < n && buffer.isWhitespace(p)) ++p;
    }
    return p;
  }
  if (motion == "b" || motion == "B") {
    const bool big = motion == "B";
    for (int i = 0; i < k; ++i) {
      // Stepping back first lets `b` leave a word when the cursor is already on its first
      // character.
      p = std::max(p - 1, 0);
      while (p > 0 && buffer.isWhitespace(p)) --p;
      // False when only white space lies before the cursor, in which case the motion ends at 0.
      if (!buffer.isWhitespace(p)) {
        const int kind = buffer.wordClass(p, big);
        while (p > 0 && buffer.wordClass(p - 1, big) == kind) --p;
      }
    }
    return p;
  }
  if (motion == "e" || motion == "E") {
    const bool big = motion == "E";
    for (int i = 0; i < k; ++i) {
      // Stepping on first lets a repeated `e` leave the end of one word for the end of the next.
      p = std::min(p + 1, n);
      while (p < n && buffer.isWhitespace(p)) ++p;
      if (p >= n) break;
      const int kind = buffer.wordClass(p, big);
      while (p + 1 < n && buffer.wordClass(p + 1, big) == kind) ++p;
    }
    return p;
  }
  if (keys.size() == 2 && vimIsFindKey(keys[0])) {
    const bool forward = keys[0] == "f" || keys[0] == "t";
    const bool till = keys[0] == "t" || keys[0] == "T";
    const std::string_view target = keys[1];
    const int start = buffer.lineStart(p);
    const int end = buffer.lineEnd(p);
    int q = p;
    for (int i = 0; i < std::max(k, 1); ++i) {
      // Moves before it compares, so the character under the cursor is not a match. The search
      // stays within the line, and if fewer matches than the count are found the whole motion
      // fails.
      do {
        q += forward ? 1 : -1;
      } while (q >= start && q < end && buffer.character(q) != target);
      if (q < start || q >= end) return std::nullopt;
    }
    // `t` and `T` stop one character short of the match, on the side the search came from.
    return till ? q + (forward ? -1 : 1) : q;
  }
  return std::nullopt;
}

std::optional<CharRange> Vim::textObjectRange(std::string_view name, bool around, int count,
                                              const EditBuffer& buffer) {
  const int n = buffer.count();
  const int c = buffer.cursor;
  // An object needs a character under the cursor, so there is none in an empty text or at its very
  // end.
  if (c < 0 || c >= n) return std::nullopt;

  if (name == "p") {
    int start = buffer.lineStart(c);
    while (start > 0 && !buffer.isBlankLine(start - 1)) start = buffer.lineStart(start - 1);
    int end = buffer.lineEnd(c);
    // `end` passes each line's break before the next line is tested, so the range includes the
    // break of the paragraph's last line.
    while (end < n) {
      ++end;
      if (end >= n || buffer.isBlankLine(end)) break;
      end = buffer.lineEnd(end);
    }
    if (around) {
      while (end < n && buffer.isBlankLine(end)) end = std::min(buffer.lineEnd(end) + 1, n);
    }
    return CharRange{start, end};
  }
  if (name == "w" || name == "W") {
    const bool big = name == "W";
    const int kind = buffer.wordClass(c, big);
    int start = c;
    while (start > 0 && buffer.wordClass(start - 1, big) == kind) --start;
    int end = c + 1;
    while (end < n && buffer.wordClass(end, big) == kind) ++end;
    // Each further count adds the white space in between and the next run: `2iw` at the start of
    // `foo bar baz` covers [0, 7), which is `foo bar`.
    for (int i = 1; i < count; ++i) {
      while (end < n && buffer.isWhitespace(end)) ++end;
      if (end >= n) break;
      const int next = buffer.wordClass(end, big);
      while (end < n && buffer.wordClass(end, big) == next) ++end;
    }
    if (around) {
      // Takes the blanks after the word, or those before it when none follow, so deleting the last
      // word of a line leaves no gap behind. Line breaks are left out either way.
      if (end < n && buffer.isWhitespace(end) && !buffer.isLineBreak(end)) {
        while (end < n && buffer.isWhitespace(end) && !buffer.isLineBreak(end)) ++end;
      } else {
        while (start > 0 && buffer.isWhitespace(start - 1) && !buffer.isLineBreak(start - 1)) {
          --start;
        }
      }
    }
    return CharRange{start, end};
  }
  if (name == "\"" || name == "'" || name == "`") {
    const int start = buffer.lineStart(c);
    const int end = buffer.lineEnd(c);
    // Quotes are paired from the line's start, which tells opening from closing ones. In `a "b" c
    // "d"` with the cursor on the `c`, neither pair holds it and there is no object, although it
    // has a quote on either side.
    int open = -1;
    for (int q = start; q < end; ++q) {
      if (buffer.character(q) != name) continue;
      if (q > start && buffer.character(q - 1) == "\\") continue;
      if (open < 0) {
        open = q;
        continue;
      }
      if (open <= c && q >= c) return around ? CharRange{open, q + 1} : CharRange{open + 1, q};
      open = -1;
    }
    return std::nullopt;
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> pairs = {
      {{"(", ")"}, {"[", "]"}, {"{", "}"}, {"<", ">"}}};
  for (const auto& [opener, closer] : pairs) {
    if (name != opener && name != closer) continue;
    // Walks the text from its start with a stack of open brackets. Inner pairs close before outer
    // ones, so the first pair found around the cursor is the innermost. A closer without an opener
    // is ignored.
    std::vector<int> opened;
    for (int q = 0; q < n; ++q) {
      const std::string_view ch = buffer.character(q);
      if (ch == opener) {
        opened.push_back(q);
      } else if (ch == closer && !opened.empty()) {
        const int o = opened.back();
        opened.pop_back();
        if (q >= c && o <= c) return around ? CharRange{o, q + 1} : CharRange{o + 1, q};
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

void Vim::perform(const VimCommand& command, std::string_view keys, EditBuffer& buffer) {
  const int n = buffer.count();
  const int c = std::clamp(buffer.cursor, 0, n);
  const int k = command.count;
  const std::string& op = command.op;

  if (command.kind == VimCommand::Kind::textObject) {
    const std::optional<CharRange> range = textObjectRange(command.text, command.around, k, buffer);
    if (!range) return;
    // Without an operator, as in visual mode, the object becomes the selection. The cursor goes on
    // its last character because the selection includes it: [3, 6) gives anchor 3 and cursor 5.
    if (op.empty()) {
      if (range->to <= range->from) return;
      anchor = range->from;
      buffer.cursor = range->to - 1;
      return;
    }
    applyOperator(op, range->from, range->to, false, keys, buffer);
    return;
  }

  if (command.kind == VimCommand::Kind::operatorTarget) {
    int from = c;
    int to = c;
    bool lines = false;
    switch (command.target) {
    case VimCommand::Target::selection: {
      const int low = std::min(std::clamp(anchor, 0, n), c);
      const int high = std::max(std::clamp(anchor, 0, n), c);
      lines = mode == Mode::line;
      from = lines ? buffer.lineStart(low) : low;
      to = std::min((lines ? buffer.lineEnd(high) : high) + 1, n);
      break;
    }
    case VimCommand::Target::lines: {
      // The cursor's own line counts as the first, so `3dd` moves down 2. When fewer lines follow,
      // `j` stops on the last one and the range ends there.
      const int last = motionTarget("j", c, k - 1, std::nullopt, buffer).value_or(c);
      from = buffer.lineStart(c);
      to = std::min(buffer.lineEnd(last) + 1, n);
      lines = true;
      break;
    }
    case VimCommand::Target::charsBefore:
      // `X` and `x` stay within the line: neither range reaches a line break, and both can be
      // empty.
      from = std::max(buffer.lineStart(c), c - k);
      break;
    case VimCommand::Target::charsAt:
      to = std::min(c + k, buffer.lineEnd(c));
      break;
    case VimCommand::Target::toLineEnd:
      to = buffer.lineEnd(c);
      break;
    }
    applyOperator(op, from, to, lines, keys, buffer);
    return;
  }

  // A motion.
  const std::string& motion = command.text;
  const bool vertical = motion == "j" || motion == "k";
  std::optional<int> keptColumn;
  if (vertical) {
    // The column of the first `j` or `k` is kept through a run of them, so column 8 returns after
    // a line of 3 characters. Any other motion clears it.
    keptColumn = column.value_or(c - buffer.lineStart(c));
    column = keptColumn;
  } else {
    column.reset();
  }
  if (op == "c" && (motion == "w" || motion == "W") && c < n && !buffer.isWhitespace(c)) {
    // A changed word ends where the word ends, not where the next one starts.
    const bool big = motion == "W";
    int end = c;
    for (int i = 0; i < k && end < n; ++i) {
      // Only the white space between words is taken: `c2w` at the start of `foo bar baz` covers
      // `foo bar` and leaves the space after it.
      if (i > 0) {
        while (end < n && buffer.isWhitespace(end)) ++end;
      }
      const int kind = buffer.wordClass(end, big);
      while (end < n && buffer.wordClass(end, big) == kind) ++end;
    }
    applyOperator(op, c, end, false, keys, buffer);
    return;
  }
  // What ";" and "," stand for decides whether the range is inclusive.
  const std::string effective = motion == ";" || motion == "," ? resolveFind(motion) : motion;
  const std::optional<int> target = motionTarget(motion, c, k, keptColumn, buffer);
  // A motion without a target cancels the operator as well, before the register or the stored
  // repeat changes.
  if (!target) return;
  if (op.empty()) {
    buffer.cursor = buffer.normalPosition(*target);
    return;
  }
  int from = std::min(c, *target);
  int to = std::max(c, *target);
  // A vertical motion makes the operator linewise, so `dj` takes both lines whole, wherever the
  // cursor stands in them.
  if (vertical) {
    from = buffer.lineStart(from);
    to = std::min(buffer.lineEnd(to) + 1, n);
    applyOperator(op, from, to, true, keys, buffer);
    return;
  }
  if (vimInclusive(effective)) to = std::min(to + 1, n);
  applyOperator(op, from, to, false, keys, buffer);
}

// ---- Operators

namespace {

// The size of a visual range for `.`, in lines or characters, and nothing outside the visual
// modes. It has to be taken before the edit and before the mode returns to normal. Lines are
// counted by their breaks, plus one when the last has none: all of `a\nb` is 1 + 1 = 2.
std::optional<VisualSpan> vimSpan(Mode mode, const EditBuffer& buffer, int from, int to,
                                  bool lines) {
  if (mode != Mode::visual && mode != Mode::line) return std::nullopt;
  int count = to - from;
  if (lines) {
    count = 0;
    for (int q = from; q < to; ++q) count += buffer.isLineBreak(q) ? 1 : 0;
    if (to == from || !buffer.isLineBreak(to - 1)) ++count;
  }
  return VisualSpan{lines, std::max(count, 1)};
}

} // namespace

void Vim::applyOperator(std::string_view op, int from, int to, bool lines, std::string_view keys,
                        EditBuffer& buffer) {
  if (op == "d" || op == "c" || op == "y") {
    cut(op, from, to, lines, keys, buffer);
    return;
  }
  const int n = buffer.count();
  from = std::clamp(from, 0, n);
  to = std::clamp(to, from, n);
  // A change made on a visual range repeats on a range of the same size.
  const std::optional<VisualSpan> span = vimSpan(mode, buffer, from, to, lines);
  if (op == ">" || op == "<") {
    const int start = buffer.lineStart(from);
    // A linewise range ends after its last break, which is already the start of the next line, so
    // the last line is looked up from `to - 1`. In `a\nb\nc` the first line is [0, 2); looking
    // from 2 would shift `b` as well.
    const int end = buffer.lineEnd(std::max(from, to - 1));
    // The lines are gathered into one string and replaced in a single edit, so the positions in
    // the loop stay valid while it runs.
    std::string rewritten;
    int line = start;
    while (true) {
      const int lineEnd = buffer.lineEnd(line);
      if (op == ">") {
        rewritten += "  ";
        rewritten += buffer.slice(line, lineEnd);
      } else {
        // Removes one tab or up to two spaces, the width that `>` adds; a line with less indent
        // loses what it has.
        int cut = 0;
        if (buffer.character(line) == "\t") {
          cut = 1;
        } else {
          while (cut < 2 && line + cut < lineEnd && buffer.character(line + cut) == " ") ++cut;
        }
        rewritten += buffer.slice(line + cut, lineEnd);
      }
      if (lineEnd >= end) break;
      rewritten += buffer.character(lineEnd);
      line = lineEnd + 1;
    }
    buffer.replace(start, end, rewritten);
    buffer.cursor = start;
  } else {
    const std::string_view text = buffer.slice(from, to);
    std::string changed;
    if (op == "gU") {
      changed = uppercased(text);
    } else if (op == "gu") {
      changed = lowercased(text);
    } else {
      changed = toggledCase(text);
    }
    // Text already in the wanted case is not replaced, so the buffer's revision does not move.
    // `text` may be a view into the buffer and must not be read after the edit.
    if (changed != text) buffer.replace(from, to, changed);
    buffer.cursor = from;
  }
  buffer.cursor = buffer.normalPosition(buffer.cursor);
  mode = Mode::normal;
  repeatKeys = std::string(keys);
  repeatSelection = span;
}

void Vim::cut(std::string_view op, int from, int to, bool lines, std::string_view keys,
              EditBuffer& buffer) {
  const int n = buffer.count();
  from = std::clamp(from, 0, n);
  to = std::clamp(to, from, n);
  const std::optional<VisualSpan> span = vimSpan(mode, buffer, from, to, lines);
  // An empty characterwise range (x on an empty line) leaves what the register holds.
  if (lines || to > from) {
    registerText = std::string(buffer.slice(from, to));
    linewise = lines;
    // Linewise register text has to end with a break, because putting it relies on one. The last
    // line of a text may lack it, so it gets the break used nearby.
    if (lines &&
        (registerText.empty() || lineBreakLengthBefore(registerText, registerText.size()) == 0)) {
      registerText += vimLineBreakNear(buffer, buffer.cursor);
    }
  }
  // Copying ends here, before the text is edited or the repeat is stored, so `.` still repeats the
  // last change.
  if (op == "y") {
    buffer.cursor = buffer.normalPosition(from);
    mode = Mode::normal;
    return;
  }
  std::string replacement;
  // Changing whole lines keeps the last one's break, so an empty line is left to type on. `cc` on
  // the `b` of `a\nb\nc` gives `a\n\nc` with the cursor at 2.
  if (op == "c" && lines && to < n && to > from)
    replacement = std::string(buffer.character(to - 1));
  // A last line without a break of its own takes the one before it along; otherwise an empty line
  // would remain. `dd` on the `b` of `a\nb` widens [2, 3) to [1, 3) and leaves `a`.
  if (op == "d" && lines && to == n && from > 0 && (from == to || !buffer.isLineBreak(to - 1))) {
    --from;
  }
  if (to > from || !replacement.empty()) buffer.replace(from, to, replacement);
  buffer.cursor = from;
  if (op == "c") {
    mode = Mode::insert;
    // Copied after the removal, so `escape` measures only the typing. The keys and the span wait
    // in `insertKeys` and `insertSelection` and become the repeat when the run ends.
    insertStart = buffer;
    insertKeys = std::string(keys);
    insertSelection = span;
    pending.clear();
    column.reset();
    return;
  }
  mode = Mode::normal;
  buffer.cursor = buffer.normalPosition(from);
  repeatKeys = std::string(keys);
  repeatSelection = span;
}

std::string Vim::toggledCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  forEachGrapheme(text, [&](std::size_t start, std::size_t end) {
    const std::string_view c = text.substr(start, end - start);
    // Single bytes are ASCII and are handled without the library's case mapping, which the longer
    // characters below go through.
    if (c.size() == 1) {
      const char b = c[0];
      if (b >= 'A' && b <= 'Z') {
        out += static_cast<char>(b - 'A' + 'a');
      } else if (b >= 'a' && b <= 'z') {
        out += static_cast<char>(b - 'a' + 'A');
      } else {
        out += b;
      }
      return true;
    }
    const std::string lower = lowercased(c);
    // A character counts as upper case when lowering changes it and raising does not. Everything
    // else is raised, which leaves characters without case as they are.
    const bool upper = lower != c && uppercased(c) == c;
    out += upper ? lower : uppercased(c);
    return true;
  });
  return out;
}

} // namespace quorl
