#pragma once

// One tab of a chat window: a workspace (through its tab model) with the pane that shows it. The
// tab is also the source of its own drags, so a window that receives a dragged tab finds it as
// the drag's source. A tab lives as long as a strip or the shell holds it; moving it to another
// window keeps its identifier, workspace and pane.

#include "Quorl/Shell/TabModel.hpp"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <memory>
#include <string>

namespace quorl {

class FilePanels;

class WindowHost;
class WindowTabs;

class ChatTab : public QObject {
  Q_OBJECT

 public:
  // The drag type of a tab; its data is the tab's identifier.
  static constexpr const char* mimeType = "com.tavelmorin.quorl.chat-tab";

  explicit ChatTab(std::shared_ptr<TabModel> model);
  ~ChatTab() override;

  // A new random UUID, never changed.
  const std::string& id() const { return id_; }
  const std::shared_ptr<TabModel>& model() const { return model_; }
  Workspace& workspace() const { return model_->workspace(); }
  QWidget* canvas() const { return canvas_; }

  // The title's frame in the strip's coordinates as last laid out; hit tests and drags read it.
  QRectF titleFrame() const { return titleFrame_; }
  void setTitleFrame(QRectF frame) { titleFrame_ = frame; }

  // The strip that holds the tab, none between two strips or once closed.
  WindowTabs* tabs() const { return tabs_; }
  void setTabs(WindowTabs* tabs);

  // What the workspace knows of its window: whether it is key, and bringing its tab forward.
  std::shared_ptr<WindowHost> host() const;

 private:
  class Host;

  std::string id_;
  std::shared_ptr<TabModel> model_;
  QPointer<QWidget> canvas_;
  QRectF titleFrame_;
  QPointer<WindowTabs> tabs_;
  std::shared_ptr<Host> host_;
  // The save and open panels the tab's workspace asks, on the toolkit's dialogs.
  std::shared_ptr<FilePanels> filePanels_;
};

} // namespace quorl
