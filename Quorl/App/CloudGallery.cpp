/*
 * Builds the gallery's scenes of the cloud views from made-up replica states. Each helper returns
 * a scene whose setup sets the appearance and whose picture function builds a view of its own or
 * changes the open pane, lets the stage settle, grabs, and then closes or puts back what it
 * touched, because later scenes use the same window. cloudGalleryScenes pairs a table of states
 * with light and dark and then adds the key sheets, the offer and the storage notice.
 */
#include "Quorl/App/CloudGallery.hpp"

#include "Quorl/Canvas/Widgets/CanvasView.hpp"
#include "Quorl/Canvas/Widgets/CloudStorageNoticeView.hpp"
#include "Quorl/Look/Widgets/ApplicationLook.hpp"
#include "Quorl/Settings/Widgets/CloudSetupView.hpp"
#include "Quorl/Settings/Widgets/LibraryKeySheets.hpp"
#include "Quorl/Settings/Widgets/SettingsForm.hpp"
#include "Quorl/Shell/TabModel.hpp"
#include "Quorl/Shell/Widgets/ChatWindow.hpp"
#include "Quorl/Transcript/Widgets/TranscriptView.hpp"
#include "Quorl/Workspace/ChatOpener.hpp"
#include "Quorl/Workspace/Workspace.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Keychain.hpp"
#include "QuorlCore/Platform/UserDefaults.hpp"
#include "QuorlCore/Replica/LibraryKeyRecovery.hpp"
#include "QuorlCore/Store/ChatDestination.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <QLayout>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <utility>

namespace quorl {

namespace {

using Offer = CloudSnapshot::Offer;

// A replica that always shows `state` and ignores every button.
CloudBinding fixedCloud(CloudSnapshot state) {
  CloudBinding binding;
  // The closure holds its own copy of the state, so each read gives the same answer however long
  // the view keeps the binding.
  binding.snapshot = [state] { return state; };
  return binding;
}

// These three are filled by position and so depend on the order of Offer's members.
const Offer createOffer{Offer::Action::create, 48'200'000, true, "anna"};
const Offer restoreOffer{Offer::Action::restore, 0, false, "anna"};
const Offer mergeOffer{Offer::Action::merge, 1'250'000'000, true, "anna"};

CloudSnapshot linkedCloud(std::string status) {
  // The common ground of the linked states: paused, storage-full and older-records start from this
  // value and change one or two flags.
  return {.linked = true, .status = std::move(status), .wasEnabled = true, .holdsLibraryKey = true};
}

// The same key in every picture, so the sheets compare from run to run.
CloudLibraryKey galleryKey() {
  std::string bytes(32, '\0');
  // Byte i is i * 37 + 11 cut to eight bits: 11, 48, 85 and so on, until i = 7 gives 270 and wraps
  // to 14. As 37 is odd, the 32 bytes all differ.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 37 + 11);
  return CloudLibraryKey(bytes, Library::digest(bytes));
}

// A key sheet over the paper colour, as the Settings window shows it.
GalleryScene keySheetScene(std::string name, ThemeAppearance appearance, bool entering) {
  return {std::move(name), [appearance](GalleryStage& stage) { stage.setAppearance(appearance); },
          GalleryScene::Grab::picture,
          [entering](GalleryStage& gallery) {
            // One pointer owns whichever dialog is built, so the steps from show to close are
            // written once for both.
            std::unique_ptr<QDialog> sheet;
            if (entering) {
              // The callback answers at once with the otherLibrary text, whatever code was
              // entered, so no library is consulted and the outcome is there before the grab.
              auto enter = std::make_unique<EnterLibraryKeySheet>(
                  [](std::string, std::function<void(std::optional<std::string>)> done) {
                    done(std::string(LibraryKeyRecovery::otherLibrary));
                  },
                  nullptr);
              enter->codeField().setPlainText(
                  QString::fromStdString(LibraryKeyRecovery::recoveryCode(galleryKey())));
              enter->useButton().click();
              sheet = std::move(enter);
            } else {
              sheet =
                  std::make_unique<ShowLibraryKeySheet>(LibraryKeyDisplay(galleryKey()), nullptr);
            }
            // Shown with show and not exec, which would run a loop of its own until someone closed
            // the sheet.
            sheet->show();
            gallery.settle();
            QPixmap picture = sheet->grab();
            sheet->close();
            gallery.settle();
            return picture;
          }};
}

// The cloud section of the Connections page alone, with a server stored for the account.
GalleryScene sectionScene(std::string name, CloudSnapshot state, ThemeAppearance appearance) {
  return {std::move(name), [appearance](GalleryStage& stage) { stage.setAppearance(appearance); },
          GalleryScene::Grab::picture,
          [state = std::move(state)](GalleryStage& gallery) {
            // Holds the preferences written for this one picture and is deleted when the function
            // returns; the password goes to a keychain that lives in memory.
            QTemporaryDir folder;
            if (!folder.isValid()) throw AppError("The gallery has no temporary folder.");
            auto server = std::make_shared<CloudServerSettings>(
                std::make_shared<UserDefaults>("Quorl", folder.path().toStdString()),
                std::make_shared<MemoryKeychain>());
            // Saved before the section is filled, so that the section finds an account when it is
            // built.
            server->save("https://sync.example.com", "anna", "gallery password");
            SettingsForm form;
            fillCloudSection(*form.addSection(qText(CloudSetupContent::header)), fixedCloud(state),
                             server);
            form.setAutoFillBackground(true);
            QPalette palette = form.palette();
            palette.setColor(QPalette::Window, Appearance::color(Palette::Role::paper));
            form.setPalette(palette);
            // A first size, only to have the form laid out at a width of 560; the height that fits
            // this width is asked for after the settle.
            form.resize(560, 400);
            form.show();
            gallery.settle();
            // As tall as the section, without the page's room below it.
            form.resize(560, form.layout()->totalHeightForWidth(560));
            gallery.settle();
            QPixmap picture = form.grab();
            form.close();
            gallery.settle();
            return picture;
          }};
}

CanvasView& paneOf(GalleryStage& stage) {
  // Takes the first pane found in the window and throws when there is none, so callers need no
  // null check.
  const auto panes = stage.window().findChildren<CanvasView*>();
  if (panes.isEmpty()) throw AppError("The gallery's window has no chat pane.");
  return *panes.front();
}

// A new, empty chat offering to merge with the library in iCloud.
GalleryScene offerScene(std::string name, ThemeAppearance appearance) {
  return {std::move(name), [appearance](GalleryStage& stage) { stage.setAppearance(appearance); },
          GalleryScene::Grab::picture,
          [](GalleryStage& gallery) {
            Workspace& workspace = gallery.window().tab().workspace();
            // A copy, taken before the blank chat replaces the open one, so that the same chat can
            // be shown again after the grab.
            const Chat kept = workspace.editor().get().chat;
            workspace.opening().openChat(
                workspace.opening().resolve(ChatDestination{ChatDestination::Blank{}}));
            TranscriptView& transcript = paneOf(gallery).transcript();
            transcript.setCloud(fixedCloud({.offer = mergeOffer, .prompt = mergeOffer}));
            gallery.settle();
            QPixmap picture = gallery.window().grab();
            // The empty snapshot takes the offer off this transcript; left in place, it could
            // still hang over the chat in later scenes.
            transcript.setCloud(fixedCloud({}));
            workspace.opening().showChat(kept);
            gallery.settle();
            return picture;
          }};
}

// The open chat with the notice that the storage is full above its composer.
GalleryScene storageNoticeScene(std::string name, ThemeAppearance appearance) {
  return {std::move(name), [appearance](GalleryStage& stage) { stage.setAppearance(appearance); },
          GalleryScene::Grab::picture,
          [](GalleryStage& gallery) {
            CanvasView& pane = paneOf(gallery);
            CloudSnapshot full =
                linkedCloud("iCloud storage is full. Changes are saved on this device.");
            full.storageFull = true;
            CloudStorageNoticeView::install(pane, fixedCloud(full));
            gallery.settle();
            QPixmap picture = gallery.window().grab();
            // The pane outlives the scene, so both the flag and the notice view are taken off
            // again.
            pane.setCloudStorageFull(false);
            pane.setCloudNotice(nullptr);
            gallery.settle();
            return picture;
          }};
}

} // namespace

std::vector<GalleryScene> cloudGalleryScenes() {
  // These three need flags beyond what linkedCloud sets, so they are prepared here and copied into
  // the table.
  CloudSnapshot paused = linkedCloud("Sync is paused on this device");
  paused.wasEnabled = false;
  CloudSnapshot full = linkedCloud("iCloud storage is full. Changes are saved on this device.");
  full.storageFull = true;
  CloudSnapshot older = linkedCloud("Older iCloud records arrived after encryption was enabled. "
                                    "Update all your devices, then choose Encrypt older iCloud "
                                    "records in Settings.");
  older.foundLegacyWrite = true;
  older.needsRetry = true;
  // Each name becomes part of a scene name and so of a file name, and must stay unique: "off"
  // gives cloud-section-off-light and cloud-section-off-dark.
  const std::pair<const char*, CloudSnapshot> states[] = {
      {"off", {}},
      {"checking", {.checking = true}},
      {"offer-create", {.offer = createOffer, .prompt = createOffer}},
      {"offer-restore", {.offer = restoreOffer, .prompt = restoreOffer}},
      {"offer-merge", {.offer = mergeOffer, .prompt = mergeOffer}},
      {"starting",
       {.offer = mergeOffer,
        .prompt = mergeOffer,
        .starting = true,
        .status = "Connecting to iCloud"}},
      {"linked", linkedCloud("Connected to iCloud")},
      {"paused", paused},
      {"storage-full", full},
      {"older-records", older},
      {"failure",
       {.status = "The sync server couldn’t be reached: Connection refused.", .needsRetry = true}},
      {"waiting-for-key",
       {.linked = true,
        .status = std::string(CloudLibraryKey::waitingForKey),
        .wasEnabled = true,
        .needsRetry = true,
        .waitsForLibraryKey = true}},
  };
  std::vector<GalleryScene> scenes;
  // Twelve states in two appearances make 24 scenes, light before dark for each state; the eight
  // added below bring the list to 32.
  for (const auto& [state, snapshot] : states) {
    for (const auto& [suffix, appearance] :
         {std::pair{"light", ThemeAppearance::light}, std::pair{"dark", ThemeAppearance::dark}}) {
      scenes.push_back(
          sectionScene(std::string("cloud-section-") + state + "-" + suffix, snapshot, appearance));
    }
  }
  scenes.push_back(keySheetScene("cloud-key-show-light", ThemeAppearance::light, false));
  scenes.push_back(keySheetScene("cloud-key-show-dark", ThemeAppearance::dark, false));
  scenes.push_back(keySheetScene("cloud-key-enter-light", ThemeAppearance::light, true));
  scenes.push_back(keySheetScene("cloud-key-enter-dark", ThemeAppearance::dark, true));
  scenes.push_back(offerScene("cloud-offer-light", ThemeAppearance::light));
  scenes.push_back(offerScene("cloud-offer-dark", ThemeAppearance::dark));
  scenes.push_back(storageNoticeScene("cloud-storage-notice-light", ThemeAppearance::light));
  scenes.push_back(storageNoticeScene("cloud-storage-notice-dark", ThemeAppearance::dark));
  return scenes;
}

} // namespace quorl
