// A window holding the transcript of a long chat as the application shows it, for the
// whole-window scenes of scrolling and branches (tests/scenes). The chat has about 2,000 messages;
// its last prompt has four replies of different models, all streaming: a recorded stream is
// replayed into them at about 100 tokens a second each, announced as the run queue announces its
// writes. It speaks plain lines, positions in window coordinates:
// - once shown it prints "shown ID" (the reply on the reading path) and "ready";
// - "state" → "state offset O max M top ID Y H following F picked P shown S": the scroll offset,
//   its largest value, the message row at the top of the viewport with its top's y and height,
//   the reply followed, the picked turn and the reply shown ("-" for none);
// - "place ID Y" brings the top of row ID to viewport y Y → "placed";
// - "pick ID" picks the turn ID → "picked";
// - "tabs" → "tab ID X Y" for the centre of each branch tab of the shown reply's strip, then
//   "strip Y" (the strip's top);
// - "blank" → "blank X Y": a point of the viewport beside the reading column, outside every row.
// Left presses are routed to the transcript's message surfaces as the window shell routes them.
// Usage: transcript-stage

#include "Quorl/App/QtScheduler.hpp"
#include "Quorl/Shell/TabModel.hpp"
#include "Quorl/Transcript/TranscriptScrolling.hpp"
#include "Quorl/Transcript/Widgets/BranchTabButtonView.hpp"
#include "Quorl/Transcript/Widgets/BranchTabsView.hpp"
#include "Quorl/Transcript/Widgets/MessageHitRegionView.hpp"
#include "Quorl/Transcript/Widgets/TranscriptView.hpp"
#include "Quorl/Workspace/BranchNavigation.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "Quorl/Workspace/WorkspaceStore.hpp"
#include "QuorlCore/Platform/HTTP.hpp"
#include "QuorlCore/Platform/Keychain.hpp"
#include "QuorlCore/Platform/UserDefaults.hpp"
#include "QuorlCore/Providers/APIKeychain.hpp"
#include "QuorlCore/Providers/OpenRouter.hpp"
#include "QuorlCore/Store/ChatStore.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "QuorlCore/Tools/MCPPipes.hpp"

#include <QApplication>
#include <QMouseEvent>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kChat = "A";
constexpr int kTurns = 998;
const std::array<const char*, 4> kModels{"vendor/alpha", "vendor/beta", "vendor/gamma",
                                         "vendor/delta"};

// What each model answered, replayed in a loop; a token is a word and the space after it.
constexpr const char* kRecorded =
    "The tide rises twice a day because the moon pulls on the ocean nearest to it and, less "
    "obviously, on the earth itself, leaving a second bulge on the far side.\n\n"
    "Where the coast is shaped like a funnel the water piles up, and the range between low and "
    "high water can reach many metres within a few hours.\n\n"
    "- spring tides come with the new and full moon\n- neap tides come with the quarters\n\n"
    "Local harbours publish tables computed from long records of these motions, which is why a "
    "sailor trusts the almanac more than the sky.\n\n";

std::vector<std::string> tokens(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of(" \n", start);
    end = end == std::string::npos ? text.size() : text.find_first_not_of(" \n", end);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

std::string paragraphs(std::size_t turn) {
  std::string text;
  for (std::size_t k = 0; k < 2 + turn % 4; ++k) {
    text += "A paragraph of reply " + std::to_string(turn) +
            " that runs long enough to wrap over more than one line of the reading column, "
            "so the rows differ in height as real answers do, number " +
            std::to_string(k) + ".\n\n";
  }
  return text;
}

// The chat: plain turns, then a last prompt with one reply per model.
std::vector<quorl::Message> chat(std::vector<std::string>& replies) {
  using quorl::Message;
  using quorl::Role;
  std::vector<Message> messages;
  std::optional<std::string> parent;
  for (int i = 0; i < kTurns; ++i) {
    Message prompt{.id = "p" + std::to_string(i),
                   .parent = parent,
                   .role = Role::user,
                   .text = "Question " + std::to_string(i) + " about the tides and the weather?"};
    Message reply{.id = "r" + std::to_string(i),
                  .parent = prompt.id,
                  .role = Role::assistant,
                  .text = paragraphs(static_cast<std::size_t>(i)),
                  .model = kModels[static_cast<std::size_t>(i) % kModels.size()]};
    parent = reply.id;
    messages.push_back(std::move(prompt));
    messages.push_back(std::move(reply));
  }
  Message last{.id = "last", .parent = parent, .role = Role::user, .text = "Why are there tides?"};
  messages.push_back(last);
  for (const char* model : kModels) {
    Message reply{.id = std::string("reply-") + (std::strchr(model, '/') + 1),
                  .parent = last.id,
                  .role = Role::assistant,
                  .text = "Here is what I know.\n\n",
                  .model = model,
                  .state = quorl::RunState::streaming};
    replies.push_back(reply.id);
    messages.push_back(std::move(reply));
  }
  return messages;
}

std::string orNone(const std::optional<std::string>& value) {
  return value ? *value : "-";
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
  using namespace quorl;
  QApplication application(argc, argv);
  QtScheduler scheduler;
  QTemporaryDir folder;
  if (!folder.isValid()) return 1;
  const std::filesystem::path root = folder.path().toStdString();
  std::filesystem::create_directories(root / "config");

  // The library holds the chat's title; its messages are set on the workspace, as loaded.
  std::unique_ptr<Library> library = Library::open(root / "library.sqlite3");
  ChatStore(*library).save(Chat{.id = kChat, .title = "Tides"}, true, TitleSource::manual);
  library->set("last", std::string(kChat));

  HTTPClient http;
  // Nothing is sent: the replies' text comes from the recording.
  OpenRouter service(scheduler, http,
                     APIKeychain("stage", "stage", "stage", std::make_shared<MemoryKeychain>()), "",
                     "http://127.0.0.1:9/");
  WorkspaceServices services{.library = std::move(library),
                             .transport = &service,
                             .scheduler = &scheduler,
                             .endpointSession = &http,
                             .standardDefaults =
                                 std::make_shared<UserDefaults>("Quorl", root / "config"),
                             .keychain = std::make_shared<MemoryKeychain>(),
                             .localTransport = MCPPipes::factory()};
  std::shared_ptr<TabModel> tab = TabModel::first(std::move(services));
  const std::shared_ptr<Workspace> workspace(tab, &tab->workspace());
  std::vector<std::string> replies;
  workspace->setTree(Tree(chat(replies)));

  QWidget window;
  window.setWindowTitle(QStringLiteral("Transcript stage"));
  window.setAutoFillBackground(true);
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(0, 0, 0, 0);
  auto* view = new TranscriptView(workspace, scheduler);
  column->addWidget(view);
  window.resize(900, 700);
  window.move(40, 40);
  window.show();
  view->setFocus();

  // Plain presses are routed as the window shell's press monitor routes them.
  struct PressRouter : QObject {
    Workspace* workspace = nullptr;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (watched->isWindowType() && event->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::LeftButton && press->modifiers() == Qt::NoModifier) {
          const QPoint at = press->globalPosition().toPoint();
          MessageHitRegionView::routeClick(at, QApplication::topLevelAt(at), *workspace,
                                           TranscriptView::regions());
        }
      }
      return QObject::eventFilter(watched, event);
    }
  } router;
  router.workspace = workspace.get();
  application.installEventFilter(&router);

  const auto shown = [&] {
    const Tree::Path path = workspace->navigation().readingNodes();
    return path.empty() ? std::string("-") : path.back()->id;
  };
  const auto at = [&](QWidget* widget, QPoint point) { return widget->mapTo(&window, point); };

  // The recorded stream, ten tokens a tenth of a second into each reply.
  const std::vector<std::string> recorded = tokens(kRecorded);
  std::size_t played = 0;
  QTimer stream;
  QObject::connect(&stream, &QTimer::timeout, &window, [&] {
    for (const std::string& id : replies) {
      const Message* now = workspace->tree().get().find(id);
      if (!now) continue;
      Message reply = *now;
      for (std::size_t k = 0; k < 10; ++k)
        reply.text += recorded[(played + k + reply.model.size()) % recorded.size()];
      workspace->store().updateMessage(reply, kChat);
    }
    played += 10;
  });

  // Ready once the first layout has run.
  QTimer::singleShot(300, &window, [&] {
    say("shown " + shown());
    say("ready");
    stream.start(100);
  });

  std::string pending;
  const auto answer = [&](const std::string& line) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "state") {
      const RowStack& stack = view->stack();
      std::string top = "-";
      double y = 0;
      double height = 0;
      // The stack's items sit 8 points below the document's top.
      if (const auto index = stack.indexAt(view->offset() - 8)) {
        top = stack.row(*index).id;
        y = stack.top(*index) + 8 - view->offset();
        height = stack.row(*index).height;
      }
      char text[512];
      std::snprintf(text, sizeof text,
                    "state offset %.1f max %.1f top %s %.1f %.1f following %s "
                    "picked %s shown %s",
                    view->offset(), view->maxOffset(), top.c_str(), y, height,
                    orNone(view->scrolling().metrics().following).c_str(),
                    orNone(workspace->navigation().pickedTurn().get()).c_str(), shown().c_str());
      say(text);
    } else if (command == "place") {
      std::string id;
      double y = 0;
      words >> id >> y;
      // Measured first, where it stands.
      view->scrollToRow(id, RowEdge::top);
      if (const auto index = view->stack().indexOf(id))
        view->scrollToOffset(view->stack().top(*index) + 8 - y);
      say("placed");
    } else if (command == "pick") {
      std::string id;
      words >> id;
      workspace->navigation().pickTurn(id);
      say("picked");
    } else if (command == "tabs") {
      QWidget* row = view->rowView(shown());
      auto* strip = row ? row->findChild<BranchTabsView*>() : nullptr;
      if (strip) {
        for (BranchTabButtonView* button : strip->findChildren<BranchTabButtonView*>()) {
          if (!button->isVisible()) continue;
          const QPoint centre = at(button, button->rect().center());
          say("tab " + button->button().shown.id + " " + std::to_string(centre.x()) + " " +
              std::to_string(centre.y()));
        }
        say("strip " + std::to_string(at(strip, QPoint()).y()));
      } else {
        say("strip none");
      }
    } else if (command == "blank") {
      // Halfway between the viewport's left edge and the reading column's.
      const QWidget* row = view->rowView(shown());
      if (!row || row->x() < 8) {
        say("blank none");
        return;
      }
      const QPoint point =
          at(view->viewport(), QPoint(row->x() / 2, view->viewport()->height() / 2));
      say("blank " + std::to_string(point.x()) + " " + std::to_string(point.y()));
    } else {
      say("unknown " + line);
    }
  };

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &window, [&] {
    char buffer[256];
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
      input.setEnabled(false);
      return;
    }
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      answer(line);
    }
  });
  const int status = QApplication::exec();
  stream.stop();
  return status;
}
