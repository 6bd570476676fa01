#pragma once

// Shared values: everything about chats, tags and the library's settings that travels between
// devices, apart from messages. A field is one value of one kind for one subject, stamped with a
// revision and the replica that wrote it; the merge rule below orders the versions of a field
// totally, so devices that have exchanged their versions end with the same one.
//
// Invariants kept here:
// - Of two versions of one kind and subject, `SharedField::follows` says which wins, by the first
//   of these that tells them apart:
//   1. activity: the later time (times that compare neither way fall through);
//   2. at an equal revision, membership: present beats absent; tag visibility: hidden beats shown;
//   3. title: the stronger source (manual > automatic > provisional), whatever the revisions;
//   4. the higher revision;
//   5. the author that is greater as bytes.
//   Per kind, for times that compare, this is a strict order on (time or title source, revision,
//   membership or visibility flag, author); `version` and the rest of the value take no part.
//   Versions equal in all of these follow neither way and the stored one stays, so one revision
//   and author must never name two values.
// - `SharedField::nextRevision` is revision + 1, and throws AppError at the 64-bit maximum rather
//   than wrap or saturate: a change made over a stored field always carries a higher revision.
// - `SharedField::resolved` (a received field over the stored one): nothing stored, or the
//   received field wins: it is stored as it came, not published; it loses: the stored one stays.
//   Appearance alone is joined: the winner takes each part (mode, reading) whose stamp is greater
//   on the loser (`mergingAppearance`: the mode, or a reading that is there, without a stamp of
//   its own carries the field's revision and author; an absent reading has only the stamp it
//   carries, so a stamped removal can win). When the join differs from the winner it is a new
//   field by this replica at `nextRevision(winner.revision)`, published so that the other devices
//   converge on it.

#include "QuorlCore/Model/ChatTag.hpp"
#include "QuorlCore/Model/Domain.hpp"
#include "QuorlCore/Model/Generation.hpp"
#include "QuorlCore/Model/RouteHint.hpp"
#include "QuorlCore/Platform/Date.hpp"
#include "QuorlCore/Platform/JSON.hpp"
#include "QuorlCore/Rendering/Theme.hpp"

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorl {

// Where a chat title came from; a larger raw value is a stronger source. JSON: the bare number.
enum class TitleSource : std::uint8_t { provisional = 0, automatic = 1, manual = 2 };

constexpr int rawValue(TitleSource source) {
  return static_cast<int>(source);
}
// None outside 0...2.
constexpr std::optional<TitleSource> titleSourceFromRawValue(std::int64_t raw) {
  if (raw < 0 || raw > 2) return std::nullopt;
  return static_cast<TitleSource>(raw);
}
void writeJSON(JSONWriter& w, TitleSource source);
void readJSON(const JSONValue& v, TitleSource& source);

// The revision and replica at which one part of the appearance value last changed. Ordered by
// number, then by author as bytes (replica identifiers are ASCII).
struct AppearanceRevision {
  std::int64_t number = 0;
  std::string author;

  friend bool operator==(const AppearanceRevision&, const AppearanceRevision&) = default;
  friend std::strong_ordering operator<=>(const AppearanceRevision& a, const AppearanceRevision& b);
};
// {"number", "author"}
void writeJSON(JSONWriter& w, const AppearanceRevision& stamp);
void readJSON(const JSONValue& v, AppearanceRevision& stamp);

// The payloads of the kinds of shared values, one record per kind; `SharedValue::Title` and so
// on name them. Each names its kind; members that may be none are optional and left out of the
// JSON when they are.
namespace sharedvalue {

// Subject: chat id.
struct Title {
  static constexpr std::string_view kind = "title";
  std::string text;
  TitleSource source = TitleSource::provisional;
  friend bool operator==(const Title&, const Title&) = default;
};
// Subject: chat id. No number: not pinned.
struct Pin {
  static constexpr std::string_view kind = "pin";
  std::optional<std::int64_t> number;
  friend bool operator==(const Pin&, const Pin&) = default;
};
// Subject: chat id.
struct Filing {
  static constexpr std::string_view kind = "filing";
  ChatStatus status = ChatStatus::active;
  std::optional<Date> trashed;
  friend bool operator==(const Filing&, const Filing&) = default;
};
// Subject: chat id. The fork origin, if any.
struct Origin {
  static constexpr std::string_view kind = "origin";
  std::optional<quorl::Origin> origin;
  friend bool operator==(const Origin&, const Origin&) = default;
};
// Subject: tag id. No tag: deleted.
struct Tag {
  static constexpr std::string_view kind = "tag";
  std::optional<ChatTag> tag;
  friend bool operator==(const Tag&, const Tag&) = default;
};
// Subject: tag id.
struct TagVisibility {
  static constexpr std::string_view kind = "tagVisibility";
  bool hidden = false;
  friend bool operator==(const TagVisibility&, const TagVisibility&) = default;
};
// Subject: chat id + ":" + tag id.
struct Membership {
  static constexpr std::string_view kind = "membership";
  std::string chat;
  std::string tag;
  bool present = false;
  friend bool operator==(const Membership&, const Membership&) = default;
};
// Subject: the id of the message at which the branch starts.
struct Branch {
  static constexpr std::string_view kind = "branch";
  std::string chat;
  bool pruned = false;
  friend bool operator==(const Branch&, const Branch&) = default;
};
// Subject: model id.
struct Favorite {
  static constexpr std::string_view kind = "favorite";
  bool favorite = false;
  friend bool operator==(const Favorite&, const Favorite&) = default;
};
// Subject: instruction id. No instruction: deleted.
struct Instruction {
  static constexpr std::string_view kind = "instruction";
  std::optional<quorl::Instruction> instruction;
  friend bool operator==(const Instruction&, const Instruction&) = default;
};
// Subject: chat id. Seconds since 1970-01-01, unlike every other date here.
struct Activity {
  static constexpr std::string_view kind = "activity";
  double time = 0;
  friend bool operator==(const Activity&, const Activity&) = default;
};
// Subject: chat id. A tombstone: the chat was deleted for good.
struct Purge {
  static constexpr std::string_view kind = "purge";
  friend bool operator==(const Purge&, const Purge&) = default;
};
// Subject: theme id. No theme: removed.
struct Theme {
  static constexpr std::string_view kind = "theme";
  std::optional<quorl::Theme> theme;
  friend bool operator==(const Theme&, const Theme&) = default;
};
// Subject: "light" or "dark".
struct ThemeChoice {
  static constexpr std::string_view kind = "themeChoice";
  std::string theme;
  friend bool operator==(const ThemeChoice&, const ThemeChoice&) = default;
};
// Subject: "appearance". Two parts, mode and reading, each with the stamp of its last change.
struct Appearance {
  static constexpr std::string_view kind = "appearance";
  ThemeAppearance mode = ThemeAppearance::system;
  std::optional<ReadingStyle> reading;
  std::optional<AppearanceRevision> modeRevision;
  std::optional<AppearanceRevision> readingRevision;
  friend bool operator==(const Appearance&, const Appearance&) = default;
};
// Subject: "favorites" or "instructions".
struct ListOrder {
  static constexpr std::string_view kind = "listOrder";
  std::vector<std::string> ids;
  friend bool operator==(const ListOrder&, const ListOrder&) = default;
};
// Subject: "recipeSeed". The recipe of the last send.
struct RecipeSeed {
  static constexpr std::string_view kind = "recipeSeed";
  Recipe recipe;
  friend bool operator==(const RecipeSeed&, const RecipeSeed&) = default;
};
// Subject: "autoTitle".
struct AutoTitle {
  static constexpr std::string_view kind = "autoTitle";
  bool enabled = false;
  friend bool operator==(const AutoTitle&, const AutoTitle&) = default;
};
// Subject: "voiceModel".
struct VoiceModel {
  static constexpr std::string_view kind = "voiceModel";
  std::string model;
  friend bool operator==(const VoiceModel&, const VoiceModel&) = default;
};
// Subject: the custom connection's id.
struct ModelRoute {
  static constexpr std::string_view kind = "modelRoute";
  std::optional<RouteHint> hint;
  friend bool operator==(const ModelRoute&, const ModelRoute&) = default;
};
// Subject: the tool server's id.
struct ToolRoute {
  static constexpr std::string_view kind = "toolRoute";
  std::optional<RouteHint> hint;
  friend bool operator==(const ToolRoute&, const ToolRoute&) = default;
};
// Subject: "macPlace".
struct DesktopPlace {
  static constexpr std::string_view kind = "macPlace";
  std::string chat;
  std::optional<std::string> turn;
  friend bool operator==(const DesktopPlace&, const DesktopPlace&) = default;
};

} // namespace sharedvalue

// One value of one of twenty-two kinds.
struct SharedValue {
  using Title = sharedvalue::Title;
  using Pin = sharedvalue::Pin;
  using Filing = sharedvalue::Filing;
  using Origin = sharedvalue::Origin;
  using Tag = sharedvalue::Tag;
  using TagVisibility = sharedvalue::TagVisibility;
  using Membership = sharedvalue::Membership;
  using Branch = sharedvalue::Branch;
  using Favorite = sharedvalue::Favorite;
  using Instruction = sharedvalue::Instruction;
  using Activity = sharedvalue::Activity;
  using Purge = sharedvalue::Purge;
  using Theme = sharedvalue::Theme;
  using ThemeChoice = sharedvalue::ThemeChoice;
  using Appearance = sharedvalue::Appearance;
  using ListOrder = sharedvalue::ListOrder;
  using RecipeSeed = sharedvalue::RecipeSeed;
  using AutoTitle = sharedvalue::AutoTitle;
  using VoiceModel = sharedvalue::VoiceModel;
  using ModelRoute = sharedvalue::ModelRoute;
  using ToolRoute = sharedvalue::ToolRoute;
  using DesktopPlace = sharedvalue::DesktopPlace;

  // In declaration order; the index of a payload is the index of its kind in `kinds`.
  using Payload =
      std::variant<Title, Pin, Filing, Origin, Tag, TagVisibility, Membership, Branch, Favorite,
                   Instruction, Activity, Purge, Theme, ThemeChoice, Appearance, ListOrder,
                   RecipeSeed, AutoTitle, VoiceModel, ModelRoute, ToolRoute, DesktopPlace>;
  static const std::array<std::string_view, std::variant_size_v<Payload>> kinds;

  Payload payload;

  SharedValue() = default;
  template <class P>
  requires std::is_constructible_v<Payload, P&&> &&
      (!std::is_same_v<std::decay_t<P>, SharedValue>)SharedValue(P&& p)
      : payload(std::forward<P>(p)) {}

  // The kind's name: its JSON key and the `kind` column of its row.
  std::string_view kind() const { return kinds[payload.index()]; }
  template <class P> const P* get() const { return std::get_if<P>(&payload); }
  template <class P> bool is() const { return std::holds_alternative<P>(payload); }

  friend bool operator==(const SharedValue&, const SharedValue&) = default;
};

// An object with exactly one key, the kind, holding the payload object. Decoding ignores keys
// that name no kind and fails with "Invalid number of keys found, expected one." when none or
// more than one key names a kind.
void writeJSON(JSONWriter& w, const SharedValue& value);
void readJSON(const JSONValue& v, SharedValue& value);

struct SharedField;
struct ResolvedField;

// One version of one value of one kind for one subject; the library keeps one per kind and
// subject.
struct SharedField {
  std::int64_t version = 1;
  std::string subject;
  SharedValue value;
  std::int64_t revision = 1;
  std::string author;

  // The revision after `revision`; throws AppError rather than pass the largest 64-bit value.
  static std::int64_t nextRevision(std::int64_t revision);

  // Whether this field wins over `other`, a field of the same kind and subject. Never true for
  // both of two fields, nor against an equal field.
  bool follows(const SharedField& other) const;

  // Merges this received field with the one stored for its kind and subject. None: keep the
  // stored field. A result: store `field`, marked for upload when `publish`, then apply it.
  // `replica` is this library's replica identifier, the author of a joined appearance. Throws
  // AppError when a joined appearance would need a revision past the largest 64-bit value.
  std::optional<ResolvedField> resolved(const std::optional<SharedField>& over,
                                        std::string_view replica) const;

  // This field's appearance joined part by part with `other`'s, taking each part that is newer
  // there; this field's value unchanged when either value is not an appearance.
  SharedValue mergingAppearance(const SharedField& other) const;

  friend bool operator==(const SharedField&, const SharedField&) = default;
};

struct ResolvedField {
  SharedField field;
  bool publish = false;
  friend bool operator==(const ResolvedField&, const ResolvedField&) = default;
};

// {"version", "subject", "value", "revision", "author"}, all required.
void writeJSON(JSONWriter& w, const SharedField& field);
void readJSON(const JSONValue& v, SharedField& field);

// The chat's title when it is worth showing as its display title, given the source of its stored
// "title" field (none when it has none): never a provisional title, nor "New chat" without a
// source.
std::optional<std::string> transcriptTitle(const Chat& chat, std::optional<TitleSource> source);

} // namespace quorl
