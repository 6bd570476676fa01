/*
 * Two modal sheets for a library key: one displays it and can copy it or write it to a file, the
 * other takes it as typed text or from a file. The widgets here hold no key logic of their own;
 * that lies with display_ and entry_. In the entry sheet, edits go to entry_, its change signal
 * runs refresh(), and refresh() writes the resulting state back to the widgets. That sheet is
 * accepted only through the callback passed to submit.
 */
#include "Quorl/Settings/Widgets/LibraryKeySheets.hpp"

#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Settings/Widgets/SettingsForm.hpp"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace quorl {

namespace {

// A string_view need not end in a zero byte, so the length is passed along; the bytes are read as
// UTF-8.
QString keySheetText(std::string_view text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QFont keyCodeFont() {
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  Appearance::setDesignSize(mono, 14);
  return mono;
}

// The sheet's frame: a title, the explanation, and a column the caller fills.
QVBoxLayout* keySheetFrame(QDialog& sheet, std::string_view title, std::string_view explanation) {
  sheet.setWindowTitle(keySheetText(title));
  sheet.setModal(true);
  // Constructing the layout with the sheet installs it there, so the sheet owns the column that is
  // returned.
  auto* column = new QVBoxLayout(&sheet);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(12);
  auto* heading = new QLabel(keySheetText(title), &sheet);
  heading->setFont(Appearance::interfaceFont(13, FontWeight::semibold));
  column->addWidget(heading);
  auto* words = new QLabel(keySheetText(explanation), &sheet);
  words->setWordWrap(true);
  column->addWidget(words);
  return column;
}

} // namespace

ShowLibraryKeySheet::ShowLibraryKeySheet(LibraryKeyDisplay display,
                                         std::shared_ptr<FilePanels> panels, QWidget* parent)
    : QDialog(parent), display_(std::move(display)), panels_(std::move(panels)) {
  setObjectName("showLibraryKey");
  setFixedWidth(460);
  QVBoxLayout* column =
      keySheetFrame(*this, LibraryKeyDisplay::title, LibraryKeyDisplay::explanation);
  code_ = new QLabel(QString::fromStdString(display_.shownCode()), this);
  code_->setObjectName("code");
  code_->setFont(keyCodeFont());
  code_->setAlignment(Qt::AlignCenter);
  code_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  code_->setAccessibleName("Library key");
  code_->setContentsMargins(0, 8, 0, 8);
  column->addWidget(code_);
  note_ = settingsNote(QString(), this);
  note_->setObjectName("note");
  note_->setWordWrap(true);
  // A hidden widget takes no room in the layout, so the sheet has no gap here until there is
  // something to say.
  note_->hide();
  column->addWidget(note_);

  auto* buttons = new QHBoxLayout();
  copy_ = new QPushButton("Copy Key", this);
  // Push buttons in a QDialog are auto-default unless told otherwise, and would take over Return
  // when focused. Turning that off here and for Save leaves Done as the default.
  copy_->setAutoDefault(false);
  save_ = new QPushButton("Save Key File…", this);
  save_->setAutoDefault(false);
  done_ = new QPushButton("Done", this);
  done_->setDefault(true);
  buttons->addWidget(copy_);
  buttons->addWidget(save_);
  buttons->addStretch(1);
  buttons->addWidget(done_);
  column->addLayout(buttons);

  // Copied into both slots below, as this local ends with the constructor. Empty text hides the
  // note again.
  auto say = [this](const QString& text) {
    note_->setText(text);
    note_->setVisible(!text.isEmpty());
  };
  connect(copy_, &QPushButton::clicked, this, [this, say] {
    // Takes code(), while the label was filled from shownCode(), so the clipboard doesn't depend
    // on how the key is displayed.
    QGuiApplication::clipboard()->setText(QString::fromStdString(display_.code()));
    say("The key is on the clipboard.");
  });
  connect(save_, &QPushButton::clicked, this, [this, say] {
    if (!panels_) return;
    const auto file = panels_->chooseDestination("txt", LibraryKeyDisplay::defaultFileName);
    if (!file) return;
    // The returned optional carries the failure message: a value means the save failed, and no
    // value means it worked.
    if (const auto failure = display_.saveKeyFile(*file)) {
      say(QString::fromStdString(*failure));
    } else {
      say("Saved the key file. Move it to your other computer, then delete it.");
    }
  });
  connect(done_, &QPushButton::clicked, this, &QDialog::accept);
}

EnterLibraryKeySheet::EnterLibraryKeySheet(LibraryKeyEntry::Submit submit,
                                           std::shared_ptr<FilePanels> panels, QWidget* parent)
    : QDialog(parent), entry_(std::move(submit)), panels_(std::move(panels)) {
  setObjectName("enterLibraryKey");
  setFixedWidth(460);
  QVBoxLayout* column = keySheetFrame(*this, LibraryKeyEntry::title, LibraryKeyEntry::explanation);
  field_ = new QPlainTextEdit(this);
  field_->setObjectName("code");
  field_->setAccessibleName("Library key");
  field_->setFont(keyCodeFont());
  // Otherwise Tab would insert a tab character into the key instead of moving on to the buttons.
  field_->setTabChangesFocus(true);
  field_->setPlaceholderText("XXXX-XXXX-XXXX-…");
  // Room for three lines of text plus 14 pixels: a line spacing of 18 gives 3 * 18 + 14 = 68.
  field_->setFixedHeight(QFontMetrics(field_->font()).lineSpacing() * 3 + 14);
  column->addWidget(field_);
  error_ = settingsNote(QString(), this);
  error_->setObjectName("error");
  error_->setWordWrap(true);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(error_);

  auto* buttons = new QHBoxLayout();
  file_ = new QPushButton("Choose Key File…", this);
  file_->setAutoDefault(false);
  cancel_ = new QPushButton("Cancel", this);
  cancel_->setAutoDefault(false);
  use_ = new QPushButton("Use Key", this);
  // Return typed inside the field still adds a line break, because a QPlainTextEdit handles that
  // key itself.
  use_->setDefault(true);
  buttons->addWidget(file_);
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addWidget(use_);
  column->addLayout(buttons);

  connect(field_, &QPlainTextEdit::textChanged, this,
          [this] { entry_.setText(field_->toPlainText().toStdString()); });
  connect(file_, &QPushButton::clicked, this, [this] {
    if (!panels_) return;
    // The file goes to entry_ and not into the field; any text it yields appears through
    // refresh(). Cancelling the panel changes nothing.
    if (const auto file = panels_->chooseFile("")) entry_.takeKeyFile(*file);
  });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  // The sheet stays open after the click until entry_ runs this callback, which leaves time for
  // the "Checking…" state and for an error to be shown.
  connect(use_, &QPushButton::clicked, this, [this] { entry_.submit([this] { accept(); }); });
  watch_ = entry_.changed().connect([this] { refresh(); });
  refresh();
}

void EnterLibraryKeySheet::refresh() {
  const QString text = QString::fromStdString(entry_.text());
  // setPlainText resets the caret and clears the undo history, so it is skipped when the text came
  // from the field itself.
  if (field_->toPlainText() != text) {
    // textChanged also fires for changes made in code, so without this the write would go back
    // into entry_.setText.
    const QSignalBlocker quiet(field_);
    field_->setPlainText(text);
  }
  // While entry_ is busy the key can't be edited or replaced from a file, but Cancel stays
  // enabled.
  field_->setReadOnly(entry_.busy());
  file_->setEnabled(!entry_.busy());
  use_->setEnabled(entry_.canSubmit());
  use_->setText(entry_.busy() ? "Checking…" : "Use Key");
  error_->setText(QString::fromStdString(entry_.error()));
  error_->setVisible(!entry_.error().empty());
  // A refusal reads as one, not as a hint.
  QPalette palette = error_->palette();
  // Looked up on each refresh, so the colour is the one the look has at that moment.
  palette.setColor(QPalette::WindowText, Appearance::color(Palette::Role::trouble));
  error_->setPalette(palette);
}

} // namespace quorl
