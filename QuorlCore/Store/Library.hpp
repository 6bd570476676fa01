#pragma once

// The library: one SQLite file holding everything the user keeps. One writer per file on the
// machine (an exclusive flock on LIBRARY.lock), any number of readers beside it.

#include "QuorlCore/Fields/SharedValue.hpp"
#include "QuorlCore/Fields/TurnVersions.hpp"
#include "QuorlCore/Model/BranchMemory.hpp"
#include "QuorlCore/Model/ChatLink.hpp"
#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Model/Message.hpp"
#include "QuorlCore/Model/SearchHit.hpp"
#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Platform/Cache.hpp"
#include "QuorlCore/Platform/Cancellation.hpp"
#include "QuorlCore/Platform/Clock.hpp"
#include "QuorlCore/Platform/JSON.hpp"
#include "QuorlCore/Platform/Signal.hpp"
#include "QuorlCore/Platform/TextMap.hpp"
#include "QuorlCore/Recall/RecallQuery.hpp"
#include "QuorlCore/Rendering/ThemeSettings.hpp"
#include "QuorlCore/Replica/UploadSchedule.hpp"
#include "QuorlCore/Store/DraftRevision.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace quorl {

// SQL runs with text arguments only (numbers and flags as decimal text, NULL as none) and returns
// rows of optional texts, one entry per result column.
using SQLValue = std::optional<std::string>;
using SQLArguments = std::vector<SQLValue>;
using SQLRow = std::vector<SQLValue>;
using SQLRows = std::vector<SQLRow>;

// A column read back as a whole decimal integer, or a finite number; none for NULL or other text.
std::optional<std::int64_t> sqlInteger(const SQLValue& text);
std::optional<double> sqlNumber(const SQLValue& text);
// The shortest decimal text that reads back as the same double, as SQL arguments carry numbers.
std::string sqlText(double value);

// A library whose schema is newer than this build.
class LibraryVersionError : public AppError {
 public:
  LibraryVersionError(std::int64_t found, std::int64_t supported);
  std::int64_t found() const { return found_; }
  std::int64_t supported() const { return supported_; }

 private:
  std::int64_t found_;
  std::int64_t supported_;
};

class Library {
 public:
  // The text of a PDF attachment: the trimmed texts of the pages that have any, a blank line
  // between pages, and the 1-based numbers of the pages without text.
  struct PDFText {
    std::string words;
    std::vector<std::int64_t> missingPages;
    std::int64_t byteCount = 0;
    friend bool operator==(const PDFText&, const PDFText&) = default;
  };

  // ---- Location and opening ------------------------------------------------------------------

  // The application's library under the user's data folder (or a sync fixture's).
  static std::filesystem::path appURL();
  // The fixture named after "--sync-fixture" on the command line, when it is a valid name.
  static std::optional<std::string> fixtureName();

  // The machine and user an installation identity belongs to: the machine id is the first one
  // that `machineIDFiles` holds; without any, the identity belongs to the user alone.
  struct InstallationOwner {
    std::vector<std::filesystem::path> machineIDFiles;
    std::uint32_t uid = 0;
    // systemd's machine id, then D-Bus's copy of it, and the process's real user.
    static InstallationOwner current();
  };
  // The application's writable library, with the installation identity beside it. An identity
  // that a copied data folder brought from another machine or user is replaced by a new one.
  static std::unique_ptr<Library> openApplication();
  static std::unique_ptr<Library> openApplication(const InstallationOwner& owner);
  // A writer; without a url the library lives in memory. Without an installation text the
  // copied-library check is skipped.
  static std::unique_ptr<Library> open(std::optional<std::filesystem::path> url,
                                       std::optional<std::string> installation = std::nullopt);
  // A reader: no lock, no migration; statements stop when the calling operation is cancelled.
  static std::unique_ptr<Library> openReadOnly(const std::filesystem::path& url);
  // Whether a writer holds the library's lock right now.
  static bool hasWriter(const std::filesystem::path& url);
  // Reclaims free pages when at least 16 MiB are free, on a connection of its own.
  static void compactIfNeeded(const std::filesystem::path& url);

  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const std::optional<std::filesystem::path>& url() const { return url_; }
  const std::string& replicaID() const { return replicaID_; }
  bool readOnly() const { return readOnly_; }
  // A reader found attachment bytes still as Base64 text in the column "png".
  bool legacyAssets() const { return legacyAssets_; }

  // ---- Statements ------------------------------------------------------------------------------

  // Runs one statement; a text of several runs only its first (scripts belong to `script`).
  SQLRows query(std::string_view sql, const SQLArguments& arguments = {});
  // Runs one statement and hands each row to `body` as it is stepped, with the statement for
  // columns that must be read in their own type; `body` may take the row's texts.
  void eachRow(std::string_view sql, const SQLArguments& arguments,
               const std::function<void(sqlite3_stmt*, SQLRow&)>& body);
  // Runs every statement of the text.
  void script(std::string_view sql);
  // Runs `body` with the prepared statement of `sql`, cached when the text is one statement.
  // A template, so the statement path of every query allocates nothing for the call itself.
  template <class F> void withStatement(std::string_view sql, F&& body) {
    std::lock_guard lock(connectionLock_);
    StatementUse use{prepare(sql)};
    body(use.statement);
  }
  void clearStatements();
  std::size_t cachedStatements() const;
  // Binds the bytes as blob 1 and the key as text 2 and runs the statement to its end.
  void writeBlob(std::string_view bytes, std::string_view key, std::string_view sql);
  // Binds the key as text 1 and reads the first column of the first row as bytes.
  std::optional<std::string> readBlob(std::string_view sql, std::string_view key);
  // True while no transaction is open on the connection.
  bool autocommit() const;
  // SQLite's count of rows changed by the last statement, and by the connection since it opened.
  std::int64_t changes() const;
  std::int64_t totalChanges() const;
  // Waits until a checkpoint the log asked for has run (tests and benchmarks).
  void waitForCheckpoints();

  // ---- Transactions ----------------------------------------------------------------------------

  // BEGIN IMMEDIATE (plain BEGIN on a reader), the body, COMMIT; then one notice per changed
  // attachment and the upload hand-over. Not nested: a transaction inside another fails at BEGIN.
  template <class F> auto transaction(F&& body) -> decltype(body()) {
    using Result = decltype(body());
    if constexpr (std::is_void_v<Result>) {
      runTransaction([&] { body(); });
    } else {
      std::optional<Result> result;
      runTransaction([&] { result.emplace(body()); });
      return std::move(*result);
    }
  }
  // Runs `body` inside the open transaction, or in one of its own when none is open.
  template <class F> auto joiningTransaction(F&& body) -> decltype(body()) {
    std::lock_guard lock(connectionLock_);
    if (autocommit()) return transaction(std::forward<F>(body));
    return body();
  }

  // The observer runs after commits that left uploads pending; setting it empties the schedule.
  void observeUploads(std::function<void()> observer);
  CloudUploadSchedule uploadSchedule() const;
  // The clock the schedule counts on; tests replace it.
  void setUploadClock(std::shared_ptr<const Clock> clock);

  // Work noted by the writes of the running transaction.
  CloudUploadChanges& transactionUploads() { return transactionUploads_; }
  std::set<std::string>& changedAttachments() { return changedAttachments_; }
  // One notice per changed attachment identifier after each commit.
  Signal<std::string>& attachmentNotices() { return attachmentNotices_; }

  // The lock that guards the connection; hold it to make several calls one unit.
  std::recursive_mutex& connectionLock() const { return connectionLock_; }

  // ---- Settings and JSON -----------------------------------------------------------------------

  template <class T> void set(std::string_view key, const T& value) {
    std::string json = encode(value);
    joiningTransaction([&] { storeSetting(key, json); });
  }
  // The stored value decoded as T, or the default when there is none. A stored value of another
  // shape fails rather than falling back.
  template <class T> T setting(std::string_view key, T defaultValue) {
    auto json = settingText(key);
    if (!json) return defaultValue;
    return decode<T>(*json);
  }
  void storeSetting(std::string_view key, std::string_view json);
  std::optional<std::string> settingText(std::string_view key);
  std::int64_t localSettingChanges() const { return localSettingChanges_; }

  template <class T> std::string encode(const T& value) const { return encodeJSON(value); }
  template <class T> T decode(std::string_view json) const { return decodeJSON<T>(json); }

  // ---- Schema (LibrarySchema.cpp) --------------------------------------------------------------

  static constexpr std::int64_t supportedVersion = 15;
  std::int64_t schemaVersion();
  void migrate();
  void prepareReadOnlySchema();
  static const std::string& assetReferenceView();
  static std::string toolImageRows(std::string_view json);

  // ---- Recall search (Recall.cpp) --------------------------------------------------------------

  static void registerRecallFunctions(sqlite3* db, bool innocuous);
  static const std::string& recallMigration();
  static const std::string& prefixSearchMigration();
  void prepareRecall(bool literalPrefixes);

  // ---- Shared fields and attachment storage schema ---------------------------------------------

  static const std::string& sharedFieldMigration();
  static const std::string& replicaAssetReferenceView();
  static const std::string& storageMigration();
  static const std::string& pendingAssetWorkView();

  // ---- Replica bookkeeping ---------------------------------------------------------------------

  std::optional<std::string> localValue(std::string_view key);
  void setLocal(std::string_view key, std::string_view value);
  // Lower-case hexadecimal SHA-256: attachment identifiers, record names, digests.
  static std::string digest(std::string_view bytes);

  // ---- Chats, messages and places (LibraryChats.cpp) --------------------------------------------

  std::optional<Chat> chat(std::string_view id);
  // Most recently modified first, ties by id.
  std::vector<Chat> chats();
  struct ChatsWithModified {
    std::vector<Chat> chats;
    // Only chats whose stored time reads as a number.
    std::map<std::string, Date> modified;
  };
  ChatsWithModified chatsWithModified();
  // None: every chat. A chat with neither an unpruned prompt nor a reply with a model is absent.
  std::map<std::string, ChatSummary>
  chatSummaries(const std::optional<std::vector<std::string>>& ids);
  // Refuses a purged chat with "This chat was permanently deleted". Records title and pin fields
  // only when they change; `touched` moves the chat's modification time and activity.
  void save(const Chat& chat, bool touched, TitleSource titleSource);
  // The chat save, then the editor's cursor and target.
  void save(const ChatEditor& editor, bool touched, TitleSource titleSource);
  void storeChat(const Chat& chat, bool touched);

  // The message select: the extra columns first, then the nine that `decodeMessage` reads.
  static std::string selectMessages(const std::vector<std::string>& after);
  std::optional<Message> message(std::string_view id);
  // In turn order, pruned branches left out.
  std::vector<Message> messages(std::string_view chat);
  std::vector<Message> messages(std::string_view chat, bool includingPruned);
  // A row of the nine standard columns, its texts taken rather than copied.
  Message takeMessage(std::span<SQLValue> row);

  // A new turn owned by `owner`, or by this replica when none: the next library-wide ordinal.
  void insert(const Message& message, std::string_view chat,
              const std::optional<std::string>& owner = std::nullopt);
  void insertMessage(const Message& message, std::string_view chat);
  // A restored turn owned by "history"; without an ordinal, its position in the chat.
  void insertHistorical(const Message& message, std::string_view chat,
                        std::optional<std::int64_t> ordinal);
  // Only the owner updates a turn: "This reply belongs to another device". A message without a
  // turn version is left alone.
  void update(const Message& message);
  // The row and metadata alone, without the ownership check.
  void updateMessage(const Message& message);
  void saveInfo(const Message& message, bool inserting);

  std::map<std::string, Place> places();
  // Records the filing and origin fields when they change, then stores the whole place.
  void save(const Place& place, std::string_view chat);
  void storePlace(const Place& place, std::string_view chat);
  // Trashed chats whose thirty days are over at `at`.
  std::set<std::string> expiredTrash(Date at);
  // Deletes the trashed chats among `chats` for good, leaving a "purge" field for each.
  void purgeTrash(const std::set<std::string>& chats);
  // The hits of every chat the recall search finds for the text, chat after chat.
  std::vector<SearchHit> search(std::string_view text);

  // ---- Branch pruning (BranchPruning.cpp) ------------------------------------------------------

  // Hides (true) or restores (false) the branch that starts at the message, with a replicated
  // mark on it; joins the open transaction. "This branch is no longer available" for a chat in
  // the Trash or a message of another chat, "Restore the parent branch first" for a branch
  // inside another hidden one.
  void setPruned(bool pruned, std::string_view branch, std::string_view chat);
  bool hasPrunedBranches(std::string_view chat);
  // The tops of the chat's hidden branches that lie inside no other, in the order stored.
  std::vector<Message> prunedRoots(std::string_view chat);
  // A deleted branch's mark, over `shared_field f` joined to its `message m`: malformed JSON
  // marks nothing, and a mark counts only in the chat it names.
  static constexpr std::string_view prunedMark =
      "CASE WHEN json_valid(f.value) THEN f.value->>'$.value.branch.pruned'=1 AND "
      "f.value->>'$.value.branch.chat'=m.chat ELSE 0 END";
  // One chat's hidden messages as the table `pruned(id)` of a WITH clause, marks read as
  // `prunedMark` reads them; the statement that follows binds the chat as ?1.
  static const std::string& chatPrunedSet();
  // Whether the message lies in a hidden branch.
  bool isPruned(std::string_view message);
  // The message itself or its nearest ancestor outside every hidden branch.
  std::optional<std::string> survivingAncestor(std::string_view message);
  // Moves a cursor or a reply or edit target that lies in a hidden branch to the nearest visible
  // ancestor (the root target when there is none).
  // `shown`, when given, is the chat's unpruned messages as just read: a message among them needs
  // no further check.
  void positionOutsidePrunedBranches(ChatEditor& editor,
                                     const std::vector<Message>* shown = nullptr);

  // ---- Opening a chat (OpenedChat.cpp) ---------------------------------------------------------

  // What a window shows when it opens a chat.
  struct OpenedChat {
    ChatEditor editor;
    // In turn order, pruned branches left out.
    std::vector<Message> messages;
    Draft draft;
    // Most recently modified first.
    std::vector<Chat> chats;
    friend bool operator==(const OpenedChat&, const OpenedChat&) = default;
  };
  struct OpenedPosition {
    ChatEditor editor;
    std::vector<Message> messages;
  };
  // Reads what a window opens with, adopting legacy drafts, resuming the one revision that
  // `resumingDraftsWhere` (when given) accepts, discarding the scratch chat it leaves when empty
  // and remembering the chat as "last". The writes commit one by one. `defaultRecipe` is asked
  // only when no draft is stored.
  OpenedChat prepareChat(const ChatEditor& editor, bool inTrash,
                         const std::optional<std::string>& discardingEmpty,
                         const std::function<bool(std::string_view)>& resumingDraftsWhere,
                         const std::function<Recipe()>& defaultRecipe);
  // Without a cursor, a chat opens where another device's draft or reply left off; always outside
  // hidden branches.
  OpenedPosition openingPosition(const ChatEditor& editor, bool inTrash);
  // The open chat read again after the library changed underneath it; none once the chat is gone
  // or in the Trash. Writes nothing.
  std::optional<OpenedChat> refreshedEditor(const ChatEditor& editor, const Recipe& defaultRecipe);
  // The composer draft, or a draft kept under the older per-target key of `visiting` when the
  // composer holds no work; adopting moves it into the composer.
  std::optional<Draft> replyDraft(std::string_view chat, const DraftTarget& visiting,
                                  bool adopting);
  // Chats titled "New chat" without a pin, tag, message, origin, Trash filing or draft work.
  std::set<std::string> emptyScratchChats(const std::optional<std::string>& matching);
  // Deletes the chat when it is an empty scratch chat no shared field names.
  bool discardEmpty(std::string_view chat);

  // ---- Recall query and attachment collection, as far as the rows above need them
  //      (Recall/RecallQuery.cpp, Store/AssetCollection.cpp) ------------------------------------

  // The chats whose recall documents match the text, best first. Every word of the text is a
  // quoted prefix token, so no search operator can be injected.
  std::vector<RecalledChat> recall(std::string_view text, const std::optional<std::string>& chat,
                                   const std::optional<std::string>& model,
                                   const std::optional<std::string>& role, bool literalPrefixes,
                                   bool tagFilters, bool inOpenChat, bool citePassages);
  // What a collection did: how many attachments it deleted, or why it left every one in place.
  struct CollectedAssets {
    std::int64_t deleted = 0;
    // A finished sentence when a row that may refer to attachments can't be read: nothing was
    // deleted, since nothing shows which attachments that row still needs.
    std::optional<std::string> skipped;
    friend bool operator==(const CollectedAssets&, const CollectedAssets&) = default;
  };
  // Deletes the attachments nothing refers to or holds any more; joins the open transaction.
  // An attachment stored through this library stays until something has referred to it (the
  // draft that names it is saved a moment after the bytes), or until the library closes.
  CollectedAssets collectAssets();
  // The condition, on a `message_info` row's `value`, of details whose references can't be read:
  // not JSON, not an object, or an images, files or tool-rounds entry that is not a list.
  static const std::string& unreadableDetailsCondition();

  // ---- Attachment bytes and PDF text (Store/Attachments.cpp) -----------------------------------

  // Stores the bytes once under their digest, which it returns; joins the open transaction.
  std::string store(std::string_view bytes);
  // "Missing attachment " and the identifier when it is not stored.
  std::string bytes(std::string_view id);
  // The stored size, measured without loading the bytes.
  std::int64_t assetByteCount(std::string_view id);
  // The stored size, remembered after the first successful call.
  std::int64_t textBytes(std::string_view id);
  // Bytes that are not a readable PDF give an empty text; the result is cached.
  PDFText extractedPDF(std::string_view id);
  std::string base64(std::string_view id);
  // Data URLs of a stored picture, prepared for a model request and for an exported page.
  std::string imageURL(std::string_view id);
  std::string exportImageURL(std::string_view id);
  // "data:image/" with the type its Base64 text starts with, ";base64," and the text.
  static std::string dataURL(std::string_view bytes);
  // Signals at once, then after each commit that stored, replaced or deleted the attachment.
  class AttachmentUpdates;
  std::unique_ptr<AttachmentUpdates> attachmentUpdates(std::string_view id);
  // Rebuilds the recall documents in a transaction of its own.
  void reindex();

  // ---- Local draft rows (LocalDrafts.cpp) ------------------------------------------------------

  // The chat's cursor and target; "That chat is no longer in the library" without a row.
  ChatEditor savedEditor(std::string_view chat);
  std::optional<Draft> draft(std::string_view chat, std::string_view target);
  // No draft deletes the slot's row; any draft, empty or not, is written.
  void storeLocalDraft(const std::optional<Draft>& draft, std::string_view chat,
                       std::string_view target);

  // ---- Draft revisions (DraftRevision.cpp) -----------------------------------------------------

  // The slot's heads, ordered by id.
  std::vector<DraftRevision> draftRevisions(std::string_view chat, std::string_view slot);
  // The head this device shows in the slot; a choice whose head was replaced counts as none.
  std::optional<std::string> selectedDraftID(std::string_view chat, std::string_view slot);
  std::optional<DraftRevision> selectedDraftRevision(std::string_view chat, std::string_view slot);
  // Saves the draft (none clears the slot) as the slot's next revision and its local row.
  void saveDraft(const std::optional<Draft>& draft, std::string_view chat, std::string_view target,
                 const std::optional<DraftTarget>& aim);
  // Shows a head of the slot; "That draft was superseded" when it is no longer one.
  void chooseDraftRevision(std::string_view id, std::string_view chat, std::string_view slot);
  // Saves an edit made while `basedOn` was shown, refusing when the slot's choice moved since.
  void saveEditedDraft(const Draft& draft, std::string_view chat, std::string_view slot,
                       const std::optional<DraftTarget>& aim,
                       const std::optional<std::string>& basedOn);
  // Steps of saving and receiving, inside the caller's transaction. Recording writes the
  // revision a changed draft makes (none when nothing changed) without touching the local row.
  void recordDraft(const std::optional<Draft>& draft, std::string_view chat, std::string_view slot,
                   const std::optional<DraftTarget>& aim);
  // Adds a checked revision to the heads unless one of them covers it, dropping the heads it
  // covers; true when it was stored.
  bool merge(const DraftRevision& revision, const std::vector<DraftRevision>& heads, bool outgoing);
  // Makes the revision this device's choice and its content the slot's local draft.
  void materialize(const DraftRevision& revision);
  void selectRevision(const DraftRevision& revision);
  std::vector<DraftRevision> readRevisions(std::string_view sql, const SQLArguments& arguments);

  // ---- Draft exchange and recovery (DraftExchange.cpp, DraftRecovery.cpp) ---------------------

  // Merges a batch from a peer and records its checkpoint, all or nothing. A slot keeps showing
  // the draft this device chose while that holds something; otherwise it shows the new heads.
  void receiveDraftRevisions(const std::vector<DraftRevision>& revisions, std::string_view peer,
                             std::string_view checkpoint);
  // Revisions made here and not yet confirmed as uploaded, oldest first.
  std::vector<DraftRevision> pendingDraftRevisions(std::int64_t limit,
                                                   const std::vector<std::string>& excluding);
  void acknowledgeDraftRevisions(const std::vector<std::string>& ids);
  // The chat's drafts worth picking up again that the asking slot does not show, by slot and id.
  std::vector<DraftRevision> recoverableDrafts(std::string_view chat, std::string_view slot);
  // Shows the revision in the editor's slot, moving it there from its own slot when needed, and
  // turns the editor to the message the draft was written for.
  ChatEditor resumeDraft(const DraftRevision& revision, const ChatEditor& editor);

  // ---- Shared fields: store, local changes, settings that travel (Fields/SharedFields.cpp,
  //      Fields/SharedSettings.cpp) ------------------------------------------------------------

  // The stored field of a kind and subject; a row that does not decode throws.
  std::optional<SharedField> field(std::string_view kind, std::string_view subject);
  // Writes the field's row, dirty when outgoing; a purge or a pruned branch renews
  // "trashRevision". Runs inside the caller's transaction.
  void storeField(const SharedField& field, bool outgoing);
  // A new "trashRevision" token: readers compare it with the one they saw last to know that the
  // trashed, purged or hidden chats may have changed.
  void renewTrashRevision();
  // A change made on this device: nothing for an equal value, else the next revision by this
  // replica, stored for upload when it wins over the stored field. Inside the caller's
  // transaction; a revision at the 64-bit ceiling throws rather than overflow.
  void record(const SharedValue& value, std::string_view subject);
  // Fields waiting for upload, written longest ago first; a negative limit places no bound.
  std::vector<SharedField> pendingFields(std::int64_t limit);
  // Clears the dirty flag of each uploaded field the store still holds unchanged.
  void acknowledgeFields(const std::vector<SharedField>& uploaded);
  // Whether the chat was deleted for good on any device.
  bool isPurged(std::string_view chat);
  // Moves the chat's activity forward to `at` (never back) and its `modified` to the stored time.
  void touch(std::string_view chat, Date at);
  // Offers a title; the chat row takes whichever title the merge keeps.
  void setTitle(std::string_view title, std::string_view chat, TitleSource source);
  // Records a list's display order ("favorites" or "instructions"), repeats dropped.
  void recordOrder(const std::vector<std::string>& ids, std::string_view subject);
  // The chat's place, or the default place when none is stored.
  Place storedPlace(std::string_view chat);
  // The editor's cursor and target into the chat row; nothing for a scoped editor.
  void savePosition(const ChatEditor& editor);
  // Deletes the chat and everything of it but its purge mark. Recovering first moves this
  // device's drafts that still hold content into chats of their own. Inside the caller's
  // transaction.
  void removeConversation(std::string_view chat, bool recoveringDrafts);

  // Settings that travel (SharedSettings.cpp). Each save joins the open transaction or runs in
  // one of its own.
  void saveFavorites(const std::vector<std::string>& favorites);
  void saveInstructions(const std::vector<Instruction>& instructions);
  void saveLastRecipe(const Recipe& recipe);
  void saveAutoTitle(bool enabled);
  void saveVoiceModel(const std::string& model);
  // `items` in the shared order of the list `key`: listed keys by position, the rest after them
  // by key text.
  template <class T, class F>
  std::vector<T> ordered(const std::vector<T>& items, std::string_view key, F&& by) {
    std::vector<std::string> keys;
    keys.reserve(items.size());
    for (const T& item : items) keys.emplace_back(by(item));
    std::vector<T> result;
    result.reserve(items.size());
    for (std::size_t index : orderedPositions(keys, key)) result.push_back(items[index]);
    return result;
  }
  // The permutation of `keys` that `ordered` applies.
  std::vector<std::size_t> orderedPositions(const std::vector<std::string>& keys,
                                            std::string_view key);
  // The last recipe's new-chat form with its instructions as currently saved (none: read the
  // "instructions" setting).
  Recipe defaultRecipe(const std::optional<std::vector<Instruction>>& instructions = std::nullopt);
  struct SendingPreferences {
    bool autoTitle = true;
    std::string voiceModel;
    friend bool operator==(const SendingPreferences&, const SendingPreferences&) = default;
  };
  // The shared values when a device has set them, else the local ones.
  SendingPreferences sendingPreferences(bool autoTitle, const std::string& voiceModel);
  // Shares a local choice that differs from the defaults, once, while no device has one.
  SendingPreferences migrateSendingPreferences(bool autoTitle, const std::string& voiceModel,
                                               const std::string& defaultVoice);
  void rememberMacPlace(std::string_view chat, const std::optional<std::string>& turn);
  // The remembered place while its chat is stored, shown and not in the Trash, and its turn (if
  // any) is an unpruned message of that chat.
  std::optional<SharedValue::MacPlace> macPlace();
  void setPin(std::optional<std::int64_t> pin, std::string_view chat);
  std::optional<TitleSource> titleSource(std::string_view chat);
  // Files the chat (the Trash dated `at`), taking the reading state of `reading` when given.
  Place file(std::string_view chat, ChatStatus status, Date at,
             const std::optional<Place>& reading = std::nullopt);
  // The reading state alone, which stays on this device.
  void saveReadingPlace(const Place& place, std::string_view chat);

  // ---- Turn versions and dispatch claims (Fields/TurnVersions.cpp) -----------------------------

  // Whether this device owns the turn.
  bool ownsRun(std::string_view id);
  // Dirty turns to upload, lowest ordinal first (ties by id), at most `limit`.
  std::vector<ReplicaTurn> pendingTurns(std::int64_t limit);
  // Clears the dirty flag of each uploaded turn that has not changed since it was read.
  void acknowledgeTurns(const std::vector<ReplicaTurn>& turns);
  // Merges turns fetched from other devices (new turns, newer revisions, turns waiting for their
  // parent, historical turns), then the draft revisions that came with them and the peer's
  // checkpoint, in one transaction.
  void receive(const std::vector<ReplicaTurn>& turns, const std::vector<DraftRevision>& drafts,
               std::string_view peer, std::string_view checkpoint);
  // Steps of receiving: one turn, with the chats this batch already knows to exist.
  void receive(const ReplicaTurn& turn, std::set<std::string>& knownChats);
  std::optional<StoredVersion> existingVersion(const ReplicaTurn& turn);
  void mergeHistory(const ReplicaTurn& turn, std::int64_t localOrdinal);
  // Overwrites a stored message; its parent, role and chat stay.
  void replaceHistoricalMessage(const Message& replacement);
  // Of two versions of a historical message, the one every device keeps.
  static const Message& preferredHistory(const Message& a, const Message& b);
  // Whether this device may send the reply now: its own queued, unpruned reply in that chat.
  bool canDispatch(std::string_view reply, std::string_view chat);
  // True only for the one call that claims the reply.
  bool claimDispatch(std::string_view reply, std::string_view chat);

  // ---- Receiving shared fields (Fields/ReceiveFields.cpp) --------------------------------------

  // Whether a field from another device may be merged: false drops it quietly (its chat was
  // deleted for good); a malformed field throws. Inside the caller's transaction.
  bool canReceive(const SharedField& field);
  // Brings rows and settings in line with the field now stored, which replaced `replacing`.
  // Inside the caller's transaction.
  void apply(const SharedField& field, const std::optional<SharedField>& replacing);
  // The setting "themeSettings", or the defaults when it is missing (Rendering/ThemeSettings.cpp).
  ThemeSettings themeSettings();
  // Stores the settings and records the "theme", "themeChoice" and "appearance" fields of what
  // changed; nothing for settings equal to the stored ones. Identifiers that repeat or are empty
  // fail with "Invalid theme IDs" before anything is written. Joins the open transaction.
  void saveThemeSettings(const ThemeSettings& settings);

  // ---- Tags (Recall/TagStorage.cpp, Recall/TagEditing.cpp) -------------------------------------

  // A condition on a chat table aliased "c", with its arguments.
  struct SQLCondition {
    std::string sql;
    SQLArguments arguments;
  };
  // The chats agents may read: not hidden, and with no place or a valid one outside the Trash.
  static const std::string_view readableChats;

  // Every stored tag, by folded name, then id.
  std::vector<ChatTag> tags();
  // The tags a chat carries.
  std::set<std::string> tagIDs(std::string_view chat);
  bool isHidden(std::string_view chat);
  // The default hidden tag's "tag" field records a deletion.
  bool defaultHiddenWasDeleted();
  ChatTagIndex tagIndex();
  // No names: hidden chats left out. With names: chats carrying a tag of every name, hidden by
  // nothing but those tags.
  static SQLCondition tagScope(const std::vector<std::string>& names);
  // The chats the scope lets through, Trash included.
  std::set<std::string> discoverableChats(const std::vector<std::string>& tags);

  // Tag rows as local edits and received fields write them, inside the caller's transaction: the
  // row with its folded name, and one chat's membership. Each renews "trashRevision" when it may
  // hide chats; neither records a field.
  void storeTag(const ChatTag& tag);
  void storeMembership(bool present, std::string_view chat, std::string_view tag);
  // Puts the tag on the chats or takes it off, recording each change of membership; the number
  // of chats changed. "This chat is no longer available." for a chat not in the library, before
  // anything changes. The tag need not have a row.
  int setTag(std::string_view tag, const std::vector<std::string>& chats, bool present);

  // The editing operations users and agents reach; each joins the open transaction or runs in
  // one of its own.
  // Creates a tag or changes its name, flag or key.
  void saveTag(const ChatTag& tag);
  // Refused with "This tag changed. Reopen it and review the affected chats." when the tag or the
  // chats carrying it differ from what the user confirmed.
  void deleteTag(const ChatTag& tag, const std::set<std::string>& members);
  // Ticks or unticks a stored tag (or the default hidden tag, storing it first) on the chats.
  void setTag(const ChatTag& tag, const std::vector<std::string>& chats, bool present);
  // The tag a typed name stands for among `in`: the stored one of that name, the default hidden
  // tag, or a new visible tag. Stores nothing.
  ChatTag tag(std::string_view name, const std::vector<ChatTag>& in);
  // Puts the tag of a typed name on the chats, creating it when new.
  void applyTag(std::string_view name, const std::vector<std::string>& chats);
  // An agent's edit: only chats agents may read, only tags that hide nothing. The number of chats
  // changed.
  int editVisibleChatTag(std::string_view name, const std::vector<std::string>& chats,
                         bool present);
  // The hidden-tags setting: names added to the text become hidden tags, names taken out visible.
  void updateHiddenTags(std::string_view text, const std::vector<std::string>& from);
  // Puts the default hidden tag on the chats.
  void hideChats(const std::vector<std::string>& chats);

  // ---- Chat links (Recall/ChatLinks.cpp) -------------------------------------------------------

  // The library hands out long links once replication has begun.
  bool usesReplicaLinks();
  // A link text, a chat id or a bare handle, resolved to a long link.
  ChatLink address(std::string_view text);
  // The long form of a link; "Restore this branch to open it" for a message in a pruned branch.
  ChatLink resolve(const ChatLink& link);

  // ---- Caches ----------------------------------------------------------------------------------

  Cache<std::string, std::shared_ptr<const PDFText>>& pdfTexts() { return pdfTexts_; }
  Cache<std::string, std::int64_t>& textSizes() { return textSizes_; }

 private:
  // One chat's summary from its messages: the prompt as the list shows it, the models array.
  SQLRow summaryOf(const std::string& chat);
  void refreshSummary(const std::string& chat);
  explicit Library(std::optional<std::filesystem::path> url, bool readOnly);

  // A prepared statement for one use: a cached one is reset and unbound afterwards, whether the
  // use succeeded or failed; an uncached one (a text of several statements) is finalised.
  struct StatementUse {
    StatementUse(sqlite3_stmt* prepared, bool inCache) : statement(prepared), cached(inCache) {}
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;
    ~StatementUse();
    sqlite3_stmt* statement;
    bool cached;
  };
  StatementUse prepare(std::string_view sql);

  void runTransaction(const std::function<void()>& body);
  // A list of ids as the JSON array that statements unpack with json_each.
  std::string encodeIDs(const std::vector<std::string>& ids);
  // Whether the target's message lies in a pruned branch.
  bool inPrunedBranch(const DraftTarget& target);
  void openWriter(const std::optional<std::string>& installation);
  void openReader();
  void checkInstallation(const std::string& installation);
  void interruptUnfinishedTurns();
  [[noreturn]] void fail() const;
  void close();
  // Records the membership field and writes the row.
  void changeMembership(bool present, const std::string& chat, const std::string& tag);
  ChatLink resolveAddress(const ChatLink& link);

  // Copies the write-ahead log back into the file on a connection and thread of its own, so no
  // commit waits for a checkpoint.
  class Checkpointer;
  std::unique_ptr<Checkpointer> checkpointer_;
  static int walHook(void* checkpointer, sqlite3*, const char*, int pages);

  std::optional<std::filesystem::path> url_;
  sqlite3* db_ = nullptr;
  mutable std::recursive_mutex connectionLock_;
  TextMap<sqlite3_stmt*> statements_;
  std::int64_t localSettingChanges_ = 0;
  CloudUploadSchedule uploadSchedule_;
  std::function<void()> uploadChanged_;
  std::shared_ptr<const Clock> uploadClock_;
  CloudUploadChanges transactionUploads_;
  Signal<std::string> attachmentNotices_;
  std::set<std::string> changedAttachments_;
  int lockFD_ = -1;
  bool readOnly_;
  bool legacyAssets_ = false;
  std::string replicaID_;
  // Entries hold the text behind a pointer: the cache hands out copies.
  Cache<std::string, std::shared_ptr<const PDFText>> pdfTexts_{32 * 1024 * 1024};
  Cache<std::string, std::int64_t> textSizes_{0};
};

// A stream of empty signals for one attachment. It holds at most one signal, the newest: signals
// that arrive while one waits merge into it. It starts with one, so a consumer begins with a read.
// Signals are posted on the committing thread; the consumer takes them from its own. The library
// must outlive the stream; ending the stream (destroying it) removes its observer.
class Library::AttachmentUpdates {
 public:
  AttachmentUpdates(Library& library, std::string id);
  ~AttachmentUpdates();
  AttachmentUpdates(const AttachmentUpdates&) = delete;
  AttachmentUpdates& operator=(const AttachmentUpdates&) = delete;

  // Takes the waiting signal; false when none waits.
  bool poll();
  // Waits up to `timeout` for a signal and takes it; false when none came.
  bool wait(std::chrono::nanoseconds timeout);
  // Called on the posting thread whenever a signal arrives, so a consumer can schedule its read.
  void onSignal(std::function<void()> wake);

 private:
  void arrive();

  Library& library_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  bool pending_ = true;
  std::function<void()> wake_;
  Connection connection_;
};

} // namespace quorl
