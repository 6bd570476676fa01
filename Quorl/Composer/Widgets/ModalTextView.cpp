/*
 * Edits the draft or an instruction with optional modal keys, keeping Qt's text widget and the
 * workspace's document in step. User edits go out through `textPatched` and `textChangedByUser`;
 * outside changes come in through `sync`, which reloads the view when text or identity differ.
 * Keys pass through `ComposerKeys`, which sends them to Qt, to the modal engine or to a command.
 * `changing_` marks writes the view makes itself and `restoring_` marks loads, so that the notices
 * they cause are not taken for user edits. Positions shared with the document count UTF-16 units,
 * while `synchronizedText_` holds UTF-8 bytes.
 */
#include "Quorl/Composer/Widgets/ModalTextView.hpp"

#include "Quorl/Commands/Command.hpp"
#include "Quorl/Commands/LeaderKeys.hpp"
#include "Quorl/Composer/ComposerControls.hpp"
#include "Quorl/Composer/ComposerKeys.hpp"
#include "Quorl/Composer/ContinuedNewline.hpp"
#include "Quorl/Composer/Widgets/MimePasteboard.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Passage/Widgets/PassageTextView.hpp"
#include "Quorl/Workspace/DraftAttachments.hpp"
#include "Quorl/Workspace/DraftTextEdits.hpp"
#include "Quorl/Workspace/PickerState.hpp"
#include "Quorl/Workspace/Ports.hpp"
#include "Quorl/Workspace/SavedInstructions.hpp"
#include "Quorl/Workspace/Sending.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Model/DraftHistory.hpp"
#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Platform/UTF8.hpp"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>

namespace quorl {

namespace {

constexpr double composerTextSize = 13;
constexpr QChar paragraphBreak(0x2029);

QString qString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Whether the view shows `text` unit for unit: Qt turns CR, CR LF and the paragraph separator
// into its own paragraph breaks.
bool showsAsIs(std::string_view text) {
  // With "a\r\nb" the document has 4 units and the view 3, so position 2 is "b" in one and the
  // line feed in the other; offsets from the view can't be used to patch such text.
  return text.find('\r') == std::string_view::npos &&
         text.find("\xE2\x80\xA9") == std::string_view::npos;
}

// The key as the composer's rules read it: Qt's Control is the command key here, Meta the control
// key, as the window's key chain has them.
KeyPress composerKeyPress(const QKeyEvent& event) {
  KeyPress press;
  const Qt::KeyboardModifiers held = event.modifiers();
  if (held & Qt::ShiftModifier) press.modifiers |= Modifier::shift;
  if (held & Qt::ControlModifier) press.modifiers |= Modifier::command;
  if (held & Qt::AltModifier) press.modifiers |= Modifier::option;
  if (held & Qt::MetaModifier) press.modifiers |= Modifier::control;
  press.isRepeat = event.isAutoRepeat();
  switch (event.key()) {
  case Qt::Key_Return:
    press.named = NamedKey::return_;
    press.characters = "\r";
    return press;
  case Qt::Key_Enter:
    press.named = NamedKey::enter;
    press.characters = "\r";
    return press;
  case Qt::Key_Escape:
    press.named = NamedKey::escape;
    press.characters = "\x1b";
    return press;
  case Qt::Key_Tab:
  // Qt reports Shift+Tab as a key of its own; here it is a tab whose shift shows in the modifiers.
  case Qt::Key_Backtab:
    press.named = NamedKey::tab;
    press.characters = "\t";
    return press;
  case Qt::Key_Backspace:
    press.named = NamedKey::delete_;
    press.characters = "\x7f";
    return press;
  case Qt::Key_Left:
    press.named = NamedKey::left;
    return press;
  case Qt::Key_Right:
    press.named = NamedKey::right;
    return press;
  case Qt::Key_Up:
    press.named = NamedKey::up;
    return press;
  case Qt::Key_Down:
    press.named = NamedKey::down;
    return press;
  case Qt::Key_Home:
  case Qt::Key_End:
  case Qt::Key_PageUp:
  case Qt::Key_PageDown:
  case Qt::Key_Delete:
    // No character the engine takes.
    press.named = NamedKey::home;
    return press;
  case Qt::Key_Space:
    press.named = NamedKey::space;
    break;
  default:
    break;
  }
  // The text the key types, shift applied; with Control or Meta held, the key's own letter.
  QString text = event.text();
  // Control+D types the unprintable character 4, so the key code of D is used instead and lowered
  // to "d", or left as "D" with Shift. Qt's codes for function keys and the like lie above
  // 0x10FFFF and give no characters.
  if (text.isEmpty() || !text.at(0).isPrint()) {
    const int key = event.key();
    if (key >= Qt::Key_Space && key <= 0x10FFFF) {
      const auto code = static_cast<char32_t>(key);
      text = QString::fromUcs4(&code, 1);
      if (!(held & Qt::ShiftModifier)) text = text.toLower();
    } else {
      text.clear();
    }
  }
  press.characters = text.toStdString();
  return press;
}

} // namespace

// The view as the workspace's debounced save sees the composer, held weakly by the window's hooks.
class ModalTextView::Port final : public ComposerView {
 public:
  // The port can outlive the view. The guarded pointer turns null with it, and then there is no
  // marked text and no focus to take.
  explicit Port(ModalTextView& view) : view_(&view) {}
  bool hasMarkedText() const override { return view_ && view_->hasMarkedText(); }
  void takeFocus() override {
    if (view_ && view_->isVisible()) view_->setFocus(Qt::OtherFocusReason);
  }

 private:
  QPointer<ModalTextView> view_;
};

ModalTextView::ModalTextView(const std::shared_ptr<Workspace>& workspace, Editing editing,
                             QWidget* parent)
    : QPlainTextEdit(parent), workspace_(workspace), editing_(editing),
      port_(std::make_shared<Port>(*this)) {
  setObjectName(editing == Editing::draft ? "composerText" : "instructionText");
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setBackgroundVisible(false);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  // Tab has to reach `keyPressEvent` instead of moving the focus.
  setTabChangesFocus(false);
  setAcceptDrops(true);
  document()->setDocumentMargin(0);
  // The text sits 14 points in from the sides and from the top (8 for the instruction), and as
  // far from the bottom less 2 points, which keep a last line that rounds up from scrolling.
  const int vertical = editing == Editing::draft ? 14 : 8;
  setViewportMargins(14, vertical, 14, vertical - 2);
  setAccessibleName(qString(editing == Editing::draft ? ComposerTexts::draftAccessibility
                                                      : ComposerTexts::instructionAccessibility));
  restyle();
  connect(&ApplicationLook::shared(), &ApplicationLook::changed, this, [this] { restyle(); });

  connect(this, &QPlainTextEdit::textChanged, this, [this] { textChangedByUser(); });
  connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] {
    restartCaret();
    selectionChangedByUser();
  });
  connect(this, &QPlainTextEdit::selectionChanged, this, [this] { selectionChangedByUser(); });
  connect(document(), &QTextDocument::undoCommandAdded, this, [this] { undoGroupOpened(); });
  // For one edit Qt sends this notice before `textChanged`, so `textPatched` has already brought
  // `synchronizedText_` up to date when `textChangedByUser` hands it to the document.
  connect(document(), &QTextDocument::contentsChange, this,
          [this](int position, int removed, int added) { textPatched(position, removed, added); });

  if (EditorDocument* doc = editorDocument()) {
    doc->setEditor(this);
    // The callbacks check this pointer, so a notice that comes after the view is destroyed does
    // nothing.
    const QPointer<ModalTextView> self(this);
    // Changes the view itself is writing are already in step.
    const auto later = [self] {
      if (self && !self->changing_ && !self->restoring_) self->sync();
    };
    watches_.push_back(doc->modeValue().changed.connect([self](const Mode&) {
      if (!self || self->changing_ || self->restoring_) return;
      self->sync();
      self->updateCursorLook();
    }));
    if (editing == Editing::draft) {
      watches_.push_back(workspace->draft().changed.connect([later](const Draft&) { later(); }));
      watches_.push_back(
          workspace->editor().changed.connect([later](const ChatEditor&) { later(); }));
      watches_.push_back(
          workspace->draftText().selectionTicket().changed.connect([self](const std::int64_t&) {
            if (self) self->applySelectionTicket();
          }));
      watches_.push_back(workspace->focusTicket().changed.connect([self](const std::int64_t&) {
        if (self) self->followFocusTicket();
      }));
    } else {
      watches_.push_back(workspace->instructions().editingInstruction().changed.connect(
          [later](const std::optional<Instruction>&) { later(); }));
    }
    watches_.push_back(workspace->store().prefs().changed.connect([self](const Preferences&) {
      if (self) self->updateCursorLook();
    }));
    sync();
    // The ticket that stands now counts as seen; a later one moves the selection.
    selectionTicket_ = workspace->draftText().selectionTicket().get();
  }
  updateCursorLook();
}

std::shared_ptr<ComposerView> ModalTextView::composerPort() const {
  return port_;
}

ModalTextView::~ModalTextView() {
  // Another view may have registered itself since, and its entry must stay.
  if (EditorDocument* doc = editorDocument(); doc && doc->editor() == this) doc->setEditor(nullptr);
}

// Null without a workspace. Callers check for it and return or fall back to Qt's own behaviour.
EditorDocument* ModalTextView::editorDocument() const {
  const auto workspace = this->workspace();
  return workspace ? &workspace->document(editing_) : nullptr;
}

bool ModalTextView::isDraft() const {
  const EditorDocument* doc = editorDocument();
  return doc && doc->isDraft();
}

bool ModalTextView::takesAttachments() const {
  const auto workspace = this->workspace();
  return workspace && isDraft() && !workspace->isInTrash();
}

void ModalTextView::restyle() {
  const QFont font = Appearance::readingFont(composerTextSize);
  // Setting a font lays the whole text out again, so a change of colours alone skips it.
  if (this->font() != font) setFont(font);
  QPalette palette = this->palette();
  const QColor ink = Appearance::color(Palette::Role::ink);
  palette.setColor(QPalette::Text, ink);
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Highlight, Appearance::color(Palette::Role::selection));
  palette.setColor(QPalette::HighlightedText, ink);
  palette.setColor(QPalette::PlaceholderText, Appearance::color(Palette::Role::tertiary));
  setPalette(palette);
  updateCursorLook();
}

// Visual modes show their selection instead, and insert mode has the thin caret.
bool ModalTextView::showsBlockCursor() const {
  const auto workspace = this->workspace();
  return workspace && workspace->store().prefs().get().vim && vim_.mode == Mode::normal;
}

void ModalTextView::updateCursorLook() {
  // Qt's caret stays hidden: the view draws its own, or the block cursor in normal mode.
  if (cursorWidth() != 0) setCursorWidth(0);
  restartCaret();
  viewport()->update();
}

QRect ModalTextView::caretRect() const {
  // Qt's caret has width 0 here, so its place and height are taken and a width of 2 is given.
  const QRect caret = cursorRect();
  return {caret.x(), caret.y(), 2, caret.height()};
}

// Shows the caret at once and starts the blink anew, so it stays visible while the user types or
// moves. Without focus, in normal mode or when read only, it is hidden and the timer stops.
void ModalTextView::restartCaret() {
  const bool wanted = hasFocus() && !showsBlockCursor() && !isReadOnly();
  const QRect before = caretRect();
  caretShown_ = wanted;
  const int flash = QApplication::cursorFlashTime();
  if (wanted && flash > 0) {
    // The flash time covers one showing and one hiding: 1000 ms toggles the caret every 500. A
    // time of 0 means no blinking, and the caret stays on.
    caretBlink_.start(flash / 2, this);
  } else {
    caretBlink_.stop();
  }
  viewport()->update(before.adjusted(-1, 0, 1, 0));
  viewport()->update(caretRect().adjusted(-1, 0, 1, 0));
}

void ModalTextView::timerEvent(QTimerEvent* event) {
  // The base class runs timers of its own, which must still reach it.
  if (event->timerId() != caretBlink_.timerId()) {
    QPlainTextEdit::timerEvent(event);
    return;
  }
  caretShown_ = !caretShown_;
  viewport()->update(caretRect().adjusted(-1, 0, 1, 0));
}

// ---- Text in step with the document

std::string ModalTextView::viewText() const {
  // The raw text keeps characters such as no-break spaces, which `toPlainText` would replace; just
  // the paragraph breaks are turned back into line feeds.
  QString text = document()->toRawText();
  text.replace(paragraphBreak, QLatin1Char('\n'));
  return text.toStdString();
}

// Brings the view up to date with the document, and does nothing when both agree. Comparing with
// `synchronizedText_` avoids reading the text out of the view, and makes the notices of the view's
// own writes harmless.
void ModalTextView::sync() {
  EditorDocument* doc = editorDocument();
  if (!doc) return;
  const std::string identity = doc->identity();
  if (identity != identity_ || doc->text() != synchronizedText_) reload(*doc, identity);
  if (vim_.mode != doc->mode()) {
    vim_.adoptMode(doc->mode());
    updateCursorLook();
  }
}

void ModalTextView::reload(EditorDocument& doc, const std::string& identity) {
  // Held until the selection is set, so that neither the new text nor the caret's move is written
  // back to the document.
  restoring_ = true;
  identity_ = identity;
  synchronizedText_ = doc.text();
  patchMark_ = {};
  motionBuffer_.reset();
  // Loading is no edit: it leaves no undo step and reports no change.
  const bool undo = document()->isUndoRedoEnabled();
  document()->setUndoRedoEnabled(false);
  setPlainText(qString(synchronizedText_));
  document()->setUndoRedoEnabled(undo);
  patchable_ = showsAsIs(synchronizedText_);
  // Qt counts a closing paragraph break that is not part of the text.
  const int length = document()->characterCount() - 1;
  const std::optional<UTF16Range> selection = doc.selection();
  // The stored selection may reach past the text. For a length of 10, location 8 and length 5
  // become 8 and 2. Without a stored selection the caret goes to the end.
  const int location =
      selection ? std::clamp(static_cast<int>(selection->location), 0, length) : length;
  const int selected =
      selection ? std::clamp(static_cast<int>(selection->length), 0, length - location) : 0;
  select(location, location + selected);
  vim_.adoptMode(doc.mode());
  if (vim_.mode == Mode::visual || vim_.mode == Mode::line) {
    const EditBuffer buffer(viewText());
    // The engine's two ends are rebuilt from the selection: the anchor on its first character and
    // the cursor on its last. Location 3 and length 4 put the cursor at unit 6, not 7.
    vim_.anchor = buffer.characterIndex(location);
    visualCursor_ =
        std::max(vim_.anchor, buffer.characterIndex(std::max(location + selected - 1, 0)));
  }
  restoring_ = false;
  updateCursorLook();
}

void ModalTextView::store(std::string text) {
  patchable_ = showsAsIs(text);
  // Set before the document hears of the text, so that the notice it sends finds both equal and
  // `sync` does not reload. The patch mark belonged to the old text and is dropped with it.
  synchronizedText_ = text;
  patchMark_ = {};
  motionBuffer_.reset();
  if (EditorDocument* doc = editorDocument()) doc->replaceText(std::move(text));
}

// Runs after any change of the widget's text and passes on those that the view did not make
// itself.
void ModalTextView::textChangedByUser() {
  if (changing_ || restoring_) return;
  const auto workspace = this->workspace();
  EditorDocument* doc = editorDocument();
  if (!workspace || !doc) return;
  if (workspace->store().prefs().get().vim && vim_.mode != Mode::insert) {
    // A paste, a drop or a cut outside insert mode leaves the editor in normal mode.
    takeMode(Mode::normal);
  }
  // No patch was possible, so the whole text is read back. It no longer holds what Qt had
  // converted, and `store` turns patching on again.
  if (!patchable_) {
    store(viewText());
    return;
  }
  // The typed change is already in `synchronizedText_` (`textPatched`).
  motionBuffer_.reset();
  // The document's notice comes back during this call; the flag keeps it from starting a `sync`.
  changing_ = true;
  doc->replaceText(synchronizedText_);
  changing_ = false;
}

void ModalTextView::textPatched(int position, int removed, int added) {
  if (changing_ || restoring_ || !patchable_) return;
  // A typed change is spliced into the text kept in step, so a keystroke in a long draft does
  // not read the whole text back out of the view.
  // It is found from where the last one ended: typing and deleting stay near the caret.
  const auto units = static_cast<std::size_t>(position);
  // Qt gives UTF-16 positions and the kept text is UTF-8. In "aéb" an "x" typed at position 2 goes
  // in at byte 3, since "é" takes two bytes. The next mark is then unit 3, byte 4.
  const std::optional<std::size_t> start = byteOffset(synchronizedText_, units, patchMark_);
  const std::optional<std::size_t> end =
      start ? byteOffset(synchronizedText_, units + static_cast<std::size_t>(removed),
                         UTF16Mark{units, *start})
            : std::nullopt;
  // A range that can't be found in the kept text ends patching; `textChangedByUser` then reads the
  // full text.
  if (!end) {
    patchable_ = false;
    return;
  }
  QTextCursor span(document());
  span.setPosition(position);
  span.setPosition(position + added, QTextCursor::KeepAnchor);
  QString inserted = span.selectedText();
  inserted.replace(paragraphBreak, QLatin1Char('\n'));
  const std::string bytes = inserted.toStdString();
  synchronizedText_.replace(*start, *end - *start, bytes);
  // The mark has to describe the text after the splice, just behind what was inserted.
  patchMark_ = {units + static_cast<std::size_t>(added), *start + bytes.size()};
}

void ModalTextView::selectionChangedByUser() {
  if (showsBlockCursor()) viewport()->update();
  // Moves without focus are not the user's, so they leave the stored selection alone.
  if (restoring_ || changing_ || !hasFocus()) return;
  EditorDocument* doc = editorDocument();
  // While the view still shows another draft, its offsets mean nothing to the document's present
  // text.
  if (!doc || !doc->recordsSelection() || identity_ != doc->identity()) return;
  const QTextCursor cursor = textCursor();
  const auto start = static_cast<std::size_t>(cursor.selectionStart());
  const auto end = static_cast<std::size_t>(cursor.selectionEnd());
  const UTF16Range selection{start, end - start};
  // Both of Qt's notices come for one move; the document hears of it once.
  if (doc->selection() == selection) return;
  changing_ = true;
  doc->setSelection(selection);
  changing_ = false;
}

void ModalTextView::undoGroupOpened() {
  // A new undo command closes the run of typing before it as one step of the draft's history.
  if (restoring_ || changing_) return;
  EditorDocument* doc = editorDocument();
  // The identity check keeps a step from being committed to a draft that the view has not loaded
  // yet.
  if (doc && doc->isDraft() && identity_ == doc->identity()) doc->commitEdit();
}

void ModalTextView::takeMode(Mode mode) {
  // The engine changes before the document, so the mode notice finds both alike and `sync` has
  // nothing to adopt.
  vim_.adoptMode(mode);
  if (EditorDocument* doc = editorDocument(); doc && doc->mode() != mode) doc->setMode(mode);
  updateCursorLook();
}

// `from` becomes the anchor and `to` the moving end. Both are clamped to the text, and equal
// values give a plain caret.
void ModalTextView::select(int from, int to) {
  QTextCursor cursor = textCursor();
  const int length = document()->characterCount() - 1;
  cursor.setPosition(std::clamp(from, 0, length));
  cursor.setPosition(std::clamp(to, 0, length), QTextCursor::KeepAnchor);
  setTextCursor(cursor);
  ensureCursorVisible();
}

void ModalTextView::applySelectionTicket() {
  const auto workspace = this->workspace();
  if (!workspace) return;
  const std::int64_t ticket = workspace->draftText().selectionTicket().get();
  // Each ticket is applied once, so a repeated notice does not pull the caret back from where the
  // user has moved it.
  if (ticket == selectionTicket_) return;
  selectionTicket_ = ticket;
  // The selection refers to the document's present text, so that text has to be loaded first.
  sync();
  EditorDocument* doc = editorDocument();
  if (!doc) return;
  const int length = document()->characterCount() - 1;
  const std::optional<UTF16Range> selection = doc->selection();
  // Without a stored selection the present start is kept and any selection collapses to it.
  const int location = std::clamp(
      selection ? static_cast<int>(selection->location) : textCursor().selectionStart(), 0, length);
  const int selected =
      selection ? std::clamp(static_cast<int>(selection->length), 0, length - location) : 0;
  restoring_ = true;
  select(location, location + selected);
  restoring_ = false;
}

void ModalTextView::followFocusTicket() {
  const auto workspace = this->workspace();
  if (!workspace || !isDraft()) return;
  const std::int64_t ticket = workspace->focusTicket().get();
  // `didFocus_` starts false, so the first showing tries even when the ticket equals the initial
  // value.
  if (ticket == focusTicket_ && didFocus_) return;
  focusTicket_ = ticket;
  const QPointer<ModalTextView> self(this);
  // Waits one turn of the event loop and checks again then: the view may be gone or hidden, a
  // newer ticket may have replaced this one, or a drawer may be open and keep the keyboard.
  QTimer::singleShot(0, this, [self, ticket] {
    if (!self || !self->window() || !self->isVisible()) return;
    const auto current = self->workspace();
    if (!current || current->focusTicket().get() != ticket || current->drawer().get()) {
      return;
    }
    self->didFocus_ = true;
    // A passage the user is selecting in since this ticket keeps the keyboard.
    if (auto* passage = qobject_cast<PassageTextView*>(QApplication::focusWidget())) {
      const std::optional<std::int64_t> held = passage->heldSince();
      // A drag in progress gives the length itself; otherwise the passage's finished selection
      // does.
      const std::size_t selected =
          passage->dragRange() ? passage->dragRange()->length : passage->memberSelection().length;
      if (held && *held >= ticket && (passage->mouseSelection() || selected > 0)) return;
    }
    self->setFocus(Qt::OtherFocusReason);
  });
}

void ModalTextView::showEvent(QShowEvent* event) {
  QPlainTextEdit::showEvent(event);
  // Both calls check for themselves whether this view is the one concerned, so either kind of
  // editor can make them.
  followFocusTicket();
  focusInstruction();
}

void ModalTextView::focusInstruction() {
  const auto workspace = this->workspace();
  if (!workspace || editing_ != Editing::instruction) return;
  const std::optional<Instruction>& open = workspace->instructions().editingInstruction().get();
  // Instructions not marked as custom, including those with no mark, do not take the focus.
  if (!open || !open->isCustom.value_or(false)) return;
  // Focus waits a turn of the loop, and only for the drawer that opened this instruction.
  const std::int64_t opening = workspace->picker().opening().get();
  const QPointer<ModalTextView> self(this);
  QTimer::singleShot(0, this, [self, opening] {
    if (!self || !self->isVisible()) return;
    const auto current = self->workspace();
    if (!current || current->picker().opening().get() != opening) return;
    const std::optional<Drawer>& drawer = current->drawer().get();
    const std::optional<Instruction>& edited = current->instructions().editingInstruction().get();
    // The drawer may have moved on to something else during the wait, so what it shows is checked
    // again.
    if (!drawer || drawer->kind != Drawer::Kind::instructionEditor || !edited ||
        !edited->isCustom.value_or(false)) {
      return;
    }
    self->setFocus(Qt::OtherFocusReason);
  });
}

// ---- Keys

void ModalTextView::keyPressEvent(QKeyEvent* event) {
  const auto workspace = this->workspace();
  EditorDocument* doc = editorDocument();
  if (!workspace || !doc) {
    QPlainTextEdit::keyPressEvent(event);
    return;
  }
  // The decision below depends on the engine's mode, so the document's latest state is taken in
  // before it.
  sync();
  // Undo, redo and paste keys go through the document and the attachments.
  if (event == QKeySequence::Undo || event == QKeySequence::Redo) {
    undoEdit(event == QKeySequence::Redo);
    return;
  }
  // During a composition the key is left to the rules below, which know about marked text.
  if (event == QKeySequence::Paste && !marked_) {
    paste();
    return;
  }
  const Preferences& prefs = workspace->store().prefs().get();
  const QScrollBar* bar = verticalScrollBar();
  const ComposerKeys keys = ComposerKeys::decide({
      .press = composerKeyPress(*event),
      .markedText = marked_,
      .draft = doc->isDraft(),
      .vim = prefs.vim,
      .returnToSend = prefs.returnToSend,
      .mode = vim_.mode,
      .pending = vim_.pending,
      .viewHeight = bar ? static_cast<double>(viewport()->height()) : 100,
      .fontSize = font().pointSizeF() > 0 ? font().pointSizeF() : 13,
  });
  using Action = ComposerKeys::Action;
  switch (keys.action) {
  case Action::standard:
    QPlainTextEdit::keyPressEvent(event);
    return;
  case Action::send:
    workspace->sending().send();
    return;
  case Action::continuedNewline:
    // The run opens on the text as it is before the line break goes in, just as for typed keys
    // below.
    if (prefs.vim && vim_.mode == Mode::insert && !vim_.insertRunOpen()) {
      vim_.openInsertRun(currentBuffer());
    }
    insertContinuedNewline();
    return;
  case Action::nextTab:
  case Action::previousTab:
    // The tab being left goes back to normal mode first. The handler gets 1 for the next tab and
    // -1 for the previous one.
    vim_.adoptMode(Mode::normal);
    if (switchTab_) switchTab_(keys.action == Action::nextTab ? 1 : -1);
    return;
  case Action::engine:
    // "ESC" names one key; split into characters it would reach the engine as three.
    if (keys.keys == "ESC") {
      handleVimKey(keys.keys);
    } else {
      // A count and a motion come as several keys: each goes on its own.
      for (const std::string_view key : graphemes(keys.keys)) handleVimKey(std::string(key));
    }
    return;
  case Action::typeInInsert:
    if (!vim_.insertRunOpen()) vim_.openInsertRun(currentBuffer());
    QPlainTextEdit::keyPressEvent(event);
    return;
  case Action::undo:
  case Action::redo:
    undoEdit(keys.action == Action::redo);
    return;
  case Action::ignore:
    event->accept();
    return;
  }
}

void ModalTextView::inputMethodEvent(QInputMethodEvent* event) {
  // An input method's composition shows as marked text until it is committed.
  marked_ = !event->preeditString().isEmpty();
  const auto workspace = this->workspace();
  if (workspace && workspace->store().prefs().get().vim && vim_.mode != Mode::insert &&
      !event->commitString().isEmpty()) {
    // Composed text outside insert mode is keys for the engine.
    const std::string committed = event->commitString().toStdString();
    // A committed "dd" reaches the engine as two keys. The event is not passed to Qt, which would
    // insert the text.
    for (const std::string_view key : graphemes(committed)) {
      handleVimKey(std::string(key));
    }
    event->accept();
    return;
  }
  if (workspace && workspace->store().prefs().get().vim && vim_.mode == Mode::insert &&
      !vim_.insertRunOpen() && !event->commitString().isEmpty()) {
    vim_.openInsertRun(currentBuffer());
  }
  QPlainTextEdit::inputMethodEvent(event);
}

EditBuffer ModalTextView::currentBuffer() const {
  // An earlier engine key may have left its buffer, which spares reading the view again. Changes
  // of the text drop it.
  if (motionBuffer_) return *motionBuffer_;
  EditBuffer buffer(viewText());
  // Qt's position counts UTF-16 units, the buffer's cursor counts characters.
  buffer.cursor = buffer.characterIndex(textCursor().selectionStart());
  return buffer;
}

// Runs one key through the engine on a buffer, then carries mode, text and selection over to the
// widget and the document. Typing that came before is closed as its own history step first, except
// for keys handled in insert mode.
void ModalTextView::handleVimKey(const std::string& key) {
  EditorDocument* doc = editorDocument();
  if (!doc) return;
  if (key == "ESC" || vim_.mode != Mode::insert) doc->commitEdit();

  EditBuffer buffer = currentBuffer();
  // A visual selection has a moving end that Qt's selection start does not tell, so it is kept in
  // `visualCursor_`.
  if (vim_.mode == Mode::visual || vim_.mode == Mode::line) {
    buffer.cursor = visualCursor_;
  } else if (vim_.mode == Mode::normal) {
    buffer.cursor = buffer.normalPosition(buffer.cursor);
  }
  // A changed revision is how an edit is told from a mere motion; a motion skips the text work
  // below.
  const std::uint64_t revision = buffer.revision();
  vim_.handle(key, buffer);

  // What the key did is written to the document below; the notices that come back are ours.
  changing_ = true;
  if (doc->mode() != vim_.mode) doc->setMode(vim_.mode);
  if (buffer.revision() != revision) {
    const std::string before = viewText();
    if (const std::optional<DraftHistory::Step> step =
            DraftHistory::between(before, buffer.text())) {
      // Only the changed span is written, so the rest of the text keeps its layout.
      QTextCursor edit(document());
      const auto at = static_cast<int>(step->at);
      // The step's place is a UTF-16 position. At 5, with old text of 6 units, the cursor selects
      // 5 to 11 and the replacement takes that place.
      edit.setPosition(at);
      edit.setPosition(at + static_cast<int>(utf16Length(step->old)), QTextCursor::KeepAnchor);
      edit.beginEditBlock();
      edit.insertText(qString(step->replacement));
      edit.endEditBlock();
      // The change handlers ignored the insertion because `changing_` is set, so the new text is
      // stored explicitly.
      store(buffer.text());
      // The buffer starts again from the text as stored, its positions carried over in UTF-16.
      const int cursor16 = buffer.utf16Offset(buffer.cursor);
      const int anchor16 = buffer.utf16Offset(vim_.anchor);
      EditBuffer fresh(buffer.text());
      fresh.cursor = fresh.characterIndex(cursor16);
      if (vim_.mode == Mode::visual || vim_.mode == Mode::line) {
        vim_.anchor = fresh.characterIndex(anchor16);
      }
      buffer = std::move(fresh);
    }
  }
  // Kept for the next key, which starts from here if the mode is visual or line.
  visualCursor_ = buffer.cursor;
  const CharRange range = vim_.selectionRange(buffer);
  select(buffer.utf16Offset(range.from), buffer.utf16Offset(range.to));
  motionBuffer_ = std::move(buffer);
  // The caret the user sees is the document's selection too.
  if (doc->recordsSelection() && identity_ == doc->identity()) {
    // Read back from the widget, whose `select` has clamped the range.
    const QTextCursor cursor = textCursor();
    doc->setSelection(
        UTF16Range{static_cast<std::size_t>(cursor.selectionStart()),
                   static_cast<std::size_t>(cursor.selectionEnd() - cursor.selectionStart())});
  }
  // Outside insert mode the command is a history step of its own; in insert mode the step stays
  // open for the typing to come.
  if (vim_.mode != Mode::insert) doc->commitEdit();
  changing_ = false;
  updateCursorLook();
}

void ModalTextView::insertContinuedNewline() {
  QTextCursor cursor = textCursor();
  const QTextBlock block = document()->findBlock(cursor.selectionStart());
  // Just the part of the line before the caret decides the insertion. With the line starting at 10
  // and the caret at 12, that is its first 2 units.
  const QString line = block.text().left(cursor.selectionStart() - block.position());
  // Replaces any selection and is stored through the same notices as typing, since `changing_` is
  // not set.
  cursor.insertText(qString(ContinuedNewline::insertion(line.toStdString())));
  setTextCursor(cursor);
  ensureCursorVisible();
}

// ---- Undo, redo and paste

void ModalTextView::undoEdit(bool redo) {
  EditorDocument* doc = editorDocument();
  if (!doc) {
    redo ? QPlainTextEdit::redo() : QPlainTextEdit::undo();
    return;
  }
  // True means that the document has moved its own history and holds the text to show.
  if (!doc->stepHistory(redo)) {
    // The instruction: Qt's own history, whose change the text view writes back.
    redo ? QPlainTextEdit::redo() : QPlainTextEdit::undo();
    return;
  }
  // Loaded like a reload: no undo step for Qt and no change reported, or the undo itself would
  // count as an edit.
  restoring_ = true;
  const bool undo = document()->isUndoRedoEnabled();
  document()->setUndoRedoEnabled(false);
  synchronizedText_ = doc->text();
  patchMark_ = {};
  patchable_ = showsAsIs(synchronizedText_);
  identity_ = doc->identity();
  motionBuffer_.reset();
  setPlainText(qString(synchronizedText_));
  document()->setUndoRedoEnabled(undo);
  const std::optional<UTF16Range> selection = doc->selection();
  const int at = selection ? static_cast<int>(selection->location) : 0;
  // The caret goes to the start of the stored selection with nothing selected, or to the start of
  // the text if there is none.
  select(at, at);
  restoring_ = false;
}

void ModalTextView::undo() {
  undoEdit(false);
}

void ModalTextView::redo() {
  undoEdit(true);
}

// Attachments come first; the base class pastes when there are none to take.
void ModalTextView::paste() {
  const QMimeData* clipboard = QGuiApplication::clipboard()->mimeData();
  if (clipboard && pasteAttachments(clipboard)) return;
  QPlainTextEdit::paste();
}

// Returns true once the workspace has taken the data, so callers must not insert it as text as
// well.
bool ModalTextView::pasteAttachments(const QMimeData* mime) {
  const auto workspace = this->workspace();
  if (!workspace || !isDraft() || !mime) return false;
  // The clipboard's data changes under a paste that waits; a drop's data never does.
  auto pasteboard =
      std::make_shared<QtPasteboard>(mime, mime == QGuiApplication::clipboard()->mimeData()
                                               ? std::function<std::int64_t()>(clipboardChangeCount)
                                               : std::function<std::int64_t()>());
  // The counter starts watching at its first call. Calling it before the paste begins means that a
  // clipboard change during the wait is counted.
  clipboardChangeCount();
  if (!workspace->attachments().pasteAttachments(pasteboard)) return false;
  const QString caption = attachmentCaption(mime);
  // The caption goes in with a paste; a drop leaves the text as it is.
  if (!caption.isEmpty() && !dropping_) insertPlainText(caption);
  return true;
}

bool ModalTextView::canInsertFromMimeData(const QMimeData* source) const {
  if (takesAttachments() && offersAttachmentTypes(source)) return true;
  return QPlainTextEdit::canInsertFromMimeData(source);
}

void ModalTextView::insertFromMimeData(const QMimeData* source) {
  // Insertions that Qt starts itself arrive here, and attachments among them go the same way as
  // with `paste`.
  if (pasteAttachments(source)) return;
  QPlainTextEdit::insertFromMimeData(source);
}

void ModalTextView::dragEnterEvent(QDragEnterEvent* event) {
  if (takesAttachments() && offersAttachmentTypes(event->mimeData())) {
    // Asks for a copy, so that the source does not remove its files as it might after a move.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return;
  }
  QPlainTextEdit::dragEnterEvent(event);
}

void ModalTextView::dragMoveEvent(QDragMoveEvent* event) {
  if (takesAttachments() && offersAttachmentTypes(event->mimeData())) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return;
  }
  QPlainTextEdit::dragMoveEvent(event);
}

void ModalTextView::dropEvent(QDropEvent* event) {
  if (takesAttachments() && offersAttachmentTypes(event->mimeData())) {
    // Tells `pasteAttachments` that this is a drop, for the length of the call.
    dropping_ = true;
    const bool taken = pasteAttachments(event->mimeData());
    dropping_ = false;
    if (taken) {
      event->setDropAction(Qt::CopyAction);
      event->accept();
    } else {
      // Files that were refused bring a notice rather than falling through to Qt, which would
      // insert their URLs as text.
      const auto workspace = this->workspace();
      if (workspace) workspace->showNotice(std::string(DraftAttachments::unsupportedFile));
      event->ignore();
    }
    return;
  }
  QPlainTextEdit::dropEvent(event);
}

void ModalTextView::contextMenuEvent(QContextMenuEvent* event) {
  // The menu's Undo and Redo follow the draft's own history.
  QMenu* menu = createStandardContextMenu(event->pos());
  const auto workspace = this->workspace();
  if (workspace && isDraft()) {
    const Draft& draft = workspace->draft().get();
    // Typing not yet committed is no history step, but it can be undone: the text then differs
    // from the base of the edit.
    const bool canUndo = (draft.past && !draft.past->empty()) ||
                         (workspace->editBase() && *workspace->editBase() != draft.text);
    const bool canRedo = draft.future && !draft.future->empty();
    for (QAction* action : menu->actions()) {
      const QString name = action->objectName();
      if (name == QLatin1String("edit-undo")) {
        // Qt's own handler has to go first, or one click would run both histories.
        disconnect(action, nullptr, nullptr, nullptr);
        action->setEnabled(canUndo);
        connect(action, &QAction::triggered, this, [this] { undoEdit(false); });
      } else if (name == QLatin1String("edit-redo")) {
        disconnect(action, nullptr, nullptr, nullptr);
        action->setEnabled(canRedo);
        connect(action, &QAction::triggered, this, [this] { undoEdit(true); });
      } else if (name == QLatin1String("edit-paste")) {
        disconnect(action, nullptr, nullptr, nullptr);
        const QMimeData* clipboard = QGuiApplication::clipboard()->mimeData();
        // Qt's test for pasting knows nothing of attachments, so the button is enabled for
        // whatever this view can insert.
        action->setEnabled(!isReadOnly() && clipboard &&
                           (canInsertFromMimeData(clipboard) || clipboard->hasText()));
        connect(action, &QAction::triggered, this, [this] { paste(); });
      }
    }
  }
  // `popup` returns at once, so the menu has to delete itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

// ---- Pointer, focus and painting

void ModalTextView::mousePressEvent(QMouseEvent* event) {
  const auto workspace = this->workspace();
  if (workspace && isDraft() && workspace->store().prefs().get().vim && vim_.mode != Mode::insert) {
    // A click in the composer starts typing there.
    takeMode(Mode::insert);
  }
  QPlainTextEdit::mousePressEvent(event);
}

void ModalTextView::focusInEvent(QFocusEvent* event) {
  QPlainTextEdit::focusInEvent(event);
  restartCaret();
}

void ModalTextView::focusOutEvent(QFocusEvent* event) {
  QPlainTextEdit::focusOutEvent(event);
  restartCaret();
  viewport()->update();
}

// The cell under the caret in normal mode. None is given while text is selected, where the
// highlight shows instead.
std::optional<QRect> ModalTextView::blockCursorRect() const {
  const QTextCursor cursor = textCursor();
  if (cursor.hasSelection()) return std::nullopt;
  const QRect caret = cursorRect(cursor);
  if (caret.height() <= 0) return std::nullopt;
  const QFontMetricsF metrics(font());
  const double zero = std::max(2.0, metrics.horizontalAdvance(QLatin1Char('0')));
  const int position = cursor.position();
  const QChar character = document()->characterAt(position);
  double width = zero;
  const bool atEnd = position >= document()->characterCount() - 1;
  // At the end of the text or of a line there is no character to cover, so the block is as wide as
  // a "0".
  if (!atEnd && character != paragraphBreak && character != QChar::LineSeparator) {
    QTextCursor next = cursor;
    next.movePosition(QTextCursor::NextCharacter);
    const QRect after = cursorRect(next);
    // With the caret at x 40 and the next one at 48 the block is 8 wide. When the next position
    // lies on another visual line, or less than a pixel away, the width of "0" stays.
    if (after.top() == caret.top() && after.left() - caret.left() >= 1) {
      width = after.left() - caret.left();
    }
  }
  return QRect(caret.left(), caret.top(), static_cast<int>(std::ceil(width)), caret.height());
}

void ModalTextView::paintEvent(QPaintEvent* event) {
  QPlainTextEdit::paintEvent(event);
  // Neither cursor is drawn unless the keyboard would reach this view.
  if (!hasFocus() || !window()->isActiveWindow()) return;
  if (!showsBlockCursor()) {
    // The caret is skipped in the dark half of its blink and while text is selected.
    if (!caretShown_ || textCursor().hasSelection()) return;
    const QRect caret = caretRect();
    if (caret.height() <= 0 || !caret.intersects(event->rect())) return;
    QPainter(viewport()).fillRect(caret, Appearance::color(Palette::Role::accent));
    return;
  }
  const std::optional<QRect> block = blockCursorRect();
  if (!block || !block->intersects(event->rect())) return;
  QPainter painter(viewport());
  QColor accent = Appearance::color(Palette::Role::accent);
  // The block is painted over the text, so it has to let the character show through.
  accent.setAlphaF(0.55F);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter.fillRect(*block, accent);
}

} // namespace quorl
