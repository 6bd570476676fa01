#pragma once

// The grouped form every settings page is built of: a column of sections, each an optional
// header, a rounded box of rows divided by hairlines, and an optional footer in the secondary
// style. A row is a label on the leading side and its control on the trailing side, or one widget
// across the box. Colours and fonts come from the application look and follow it.

#include <QLabel>
#include <QWidget>

#include <string_view>

class QVBoxLayout;

namespace quorl {

class SettingsSection;

class SettingsForm : public QWidget {
 public:
  explicit SettingsForm(QWidget* parent = nullptr);

  // A new section at the end; an empty header shows none.
  SettingsSection* addSection(const QString& header = {});
  // A widget between sections that brings sections of its own (a sub-form of a page).
  void addWidget(QWidget* widget);

 private:
  QVBoxLayout* column_;
};

class SettingsSection : public QWidget {
 public:
  explicit SettingsSection(const QString& header = {}, QWidget* parent = nullptr);

  // `label` leading, `control` trailing; returns the row.
  QWidget* addRow(const QString& label, QWidget* control, const QString& toolTip = {});
  // A row whose label is a widget of its own (two lines, a symbol).
  QWidget* addRow(QWidget* label, QWidget* control, const QString& toolTip = {});
  // One widget across the box's width.
  QWidget* addWidget(QWidget* widget);
  // Shows or hides a row made by addRow or addWidget, with the hairline above it.
  void setRowVisible(QWidget* row, bool visible);
  // The footer under the box; set again to change it. An empty text hides it.
  QLabel* setFooter(const QString& text);
  // A footer of widgets of its own (several lines, a line with a tooltip).
  void setFooterWidget(QWidget* footer);
  QLabel* header() const { return header_; }
  // The rows' box, drawn rounded.
  QWidget* box() const { return box_; }

 private:
  void refreshRules();

  QLabel* header_ = nullptr;
  QWidget* box_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QLabel* footer_ = nullptr;
  QWidget* footerWidget_ = nullptr;
};

// A text of the model layer as Qt holds it (UTF-8 to UTF-16).
QString qText(std::string_view text);

// A label in the footer's style: the secondary colour at the callout size, wrapping, plain text.
QLabel* settingsNote(const QString& text, QWidget* parent = nullptr);
// A status line under a section: `settingsNote` that may be emptied to hide it.
void setSettingsNote(QLabel* note, const QString& text);

} // namespace quorl
