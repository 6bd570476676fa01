#include "Quorl/Shell/Widgets/ChatTab.hpp"

#include "Quorl/Canvas/Widgets/CanvasView.hpp"
#include "Quorl/Composer/Widgets/AttachmentStripView.hpp"
#include "Quorl/Composer/Widgets/DraftComposerView.hpp"
#include "Quorl/Composer/Widgets/FilePreviewView.hpp"
#include "Quorl/Composer/Widgets/MadePicturesView.hpp"
#include "Quorl/Composer/Widgets/ModalTextView.hpp"
#include "Quorl/Composer/Widgets/VoiceButtonView.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Passage/FormulaImages.hpp"
#include "Quorl/Picker/Widgets/DetailPanelView.hpp"
#include "Quorl/Picker/Widgets/PickerDrawerView.hpp"
#include "Quorl/Picker/Widgets/ReplyComparisonView.hpp"
#include "Quorl/Settings/Widgets/ManualToolView.hpp"
#include "Quorl/Sharing/ExportFormulas.hpp"
#include "Quorl/Sharing/TranscriptPages.hpp"
#include "Quorl/Sharing/Widgets/ExportPanels.hpp"
#include "Quorl/Sharing/Widgets/GistShareSheetView.hpp"
#include "Quorl/Shell/Widgets/ChatWindow.hpp"
#include "Quorl/Shell/Widgets/WindowTabs.hpp"
#include "Quorl/Transcript/Widgets/ModelIcon.hpp"
#include "Quorl/Workspace/ChatExports.hpp"
#include "Quorl/Workspace/Panel.hpp"
#include "Quorl/Workspace/Ports.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/Crypto.hpp"

namespace quorl {

// The window as the workspace sees it, through the tab's current strip.
class ChatTab::Host : public WindowHost {
 public:
  explicit Host(ChatTab& tab) : tab_(&tab) {}

  bool isKeyWindow() const override {
    QWidget* window = this->window();
    return window && window->isActiveWindow();
  }
  void bringToFront() override {
    if (!tab_ || !tab_->tabs()) return;
    WindowTabs& tabs = *tab_->tabs();
    tabs.select(tab_->workspace());
    if (QWidget* window = this->window()) {
      window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
      window->show();
      window->raise();
      window->activateWindow();
    }
  }
  bool showsOnScreen() const override {
    QWidget* window = this->window();
    return window && window->isVisible() && !window->isMinimized() &&
           &tab_->tabs()->selected() == tab_.data();
  }

 private:
  QWidget* window() const {
    if (!tab_ || !tab_->tabs()) return nullptr;
    return tab_->tabs()->window();
  }

  QPointer<ChatTab> tab_;
};

ChatTab::ChatTab(std::shared_ptr<TabModel> model)
    : id_(newID()), model_(std::move(model)), canvas_(new CanvasView(model_->sharedWorkspace())),
      host_(std::make_shared<Host>(*this)) {
  canvas_->hide();
  // The composer at the pane's foot; the workspace's saves ask its text view about composing.
  auto* composer = new DraftComposerView(model_->sharedWorkspace());
  composer->setAttachmentStrip(new AttachmentStripView(model_->sharedWorkspace(), composer));
  composer->setVoiceControls(new VoiceButtonView(model_->sharedWorkspace()));
  QPointer<ChatTab> self(this);
  composer->textView().setTabSwitcher([self](int offset) {
    if (self && self->tabs()) self->tabs()->selectAdjacent(offset);
  });
  auto* pane = static_cast<CanvasView*>(canvas_.data());
  pane->setComposer(composer);
  // The detail panel's sheet and the reply comparison.
  const std::weak_ptr<Workspace> held = model_->sharedWorkspace();
  pane->setDetailPanel(
      [held](const std::string& panel, std::function<void()> dismiss, QWidget* parent) -> QWidget* {
        const auto workspace = held.lock();
        if (!workspace) return nullptr;
        if (panel == Panel{Panel::ShareGist{}}.id()) {
          const std::shared_ptr<ChatExport> shared = workspace->exports().gistExport();
          return shared ? new GistShareSheetView(workspace, shared, parent) : nullptr;
        }
        if (QWidget* content = DetailPanelView::make(workspace, panel, dismiss, parent)) {
          return content;
        }
        // A tool's panel is named by the tool: its server, "/" and its name.
        return ManualToolView::make(workspace, panel, std::move(dismiss), parent);
      });
  pane->setComparison(
      [held](const std::string& current, const std::string& other, QWidget* parent) -> QWidget* {
        const auto workspace = held.lock();
        if (!workspace) return nullptr;
        return new ReplyComparisonView(
            workspace, current, other, workspace->store().scheduler(), CanvasView::formulas(),
            [held](const std::vector<std::string>& ids, QWidget* into) -> QWidget* {
              const auto shown = held.lock();
              return shown ? new MadePicturesView(shown, ids, into) : nullptr;
            },
            parent);
      });
  pane->setDrawerContent([held](const Drawer& drawer, QWidget* parent) -> QWidget* {
    const std::shared_ptr<Workspace> window = held.lock();
    return window ? PickerDrawerView::make(window, drawer, parent) : nullptr;
  });
  WindowHooks hooks = workspace().hooks();
  hooks.composer = composer->textView().composerPort();
  if (!hooks.filePanels.lock()) {
    filePanels_ = std::make_shared<ExportPanels>(canvas_);
    hooks.filePanels = filePanels_;
  }
  // An exported page typesets its formulas with the window's typesetter, each export asking
  // through a helper of its own made here on the main queue.
  Scheduler& main = workspace().store().scheduler();
  workspace().exports().setPageBuilder([&main](TranscriptPageInputs inputs) {
    FormulaImages* images = CanvasView::formulas();
    auto formulas = std::make_shared<ExportFormulas>(main, images ? images->typesetter() : nullptr);
    return TranscriptPages::job(std::move(inputs), ExportFormulas::pageFormulas(formulas));
  });
  // An exported page is styled with the user's look and the models' marks.
  workspace().exports().setPageStyle(
      [](const Preferences& preferences, const std::set<std::string>& icons) {
        return Appearance::stylesheet(preferences) + "\n" + modelIconStyleSheet(icons);
      });
  workspace().setHooks(std::move(hooks));
  // The tab's file previews open in a panel over its pane's window, and go with the pane.
  new FilePreviewView(model_->sharedWorkspace(), canvas_);
}

ChatTab::~ChatTab() {
  // The pane goes with the tab, wherever it is parented now.
  delete canvas_.data();
}

void ChatTab::setTabs(WindowTabs* tabs) {
  tabs_ = tabs;
}

std::shared_ptr<WindowHost> ChatTab::host() const {
  return host_;
}

} // namespace quorl
