/*
 * Works out, from a record's payload alone, what the cloud side has to know about it: its name,
 * its version stamp, the reader generation it needs, the chat it concerns and its JSON form.
 * Nothing is stored or cached, so each answer follows the payload as it stands. The name, stamp
 * and generation come from exhaustive visits, which stop compiling when a payload case is added
 * without an answer. `payloadChat` instead tests for the cases it knows and gives none for the
 * rest. Writing and reading JSON share one list of members per case, so the two directions can't
 * drift apart.
 */
#include "QuorlCore/Replica/ReplicaRecord.hpp"

#include "QuorlCore/Archive/Picture.hpp"
#include "QuorlCore/Platform/JSONCase.hpp"
#include "QuorlCore/Platform/Overloaded.hpp"
#include "QuorlCore/Store/RecordName.hpp"

#include <algorithm>
#include <initializer_list>

namespace quorl {

namespace {

// The identifier follows as it stands: "ab12" gives "asset-ab12" in whichever of the three
// attachment cases it arrives.
constexpr std::string_view assetPrefix = "asset-";

bool among(std::string_view kind, std::initializer_list<std::string_view> kinds) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// Readers of generation 1 know the first field kinds; later kinds came with later generations.
int fieldFormat(std::string_view kind) {
  using V = SharedValue;
  // A kind found in none of these lists falls through to 1, so a new kind that older readers can't
  // handle has to be entered here.
  if (among(kind, {V::Tag::kind, V::TagVisibility::kind, V::Membership::kind})) return 7;
  if (among(kind, {V::ListOrder::kind, V::RecipeSeed::kind, V::AutoTitle::kind, V::VoiceModel::kind,
                   V::ModelRoute::kind, V::ToolRoute::kind, V::DesktopPlace::kind})) {
    return 5;
  }
  if (among(kind, {V::Theme::kind, V::ThemeChoice::kind, V::Appearance::kind})) return 3;
  if (kind == V::Branch::kind) return 2;
  return 1;
}

} // namespace

std::string ReplicaRecord::key(std::string_view kind, const std::vector<std::string_view>& parts) {
  return recordName(kind, parts);
}

std::string ReplicaRecord::key() const {
  return std::visit(Overloaded{
                        [](const DraftRevision& r) {
                          return key("draft", {r.chat, r.slot, r.lane});
                        },
                        [](const ReplicaTurn& t) { return key("turn", {t.message.id}); },
                        [](const SharedField& f) {
                          // The kind is part of the name because several kinds take the same
                          // subject: the title and the pin of one chat are two records.
                          return key("field", {f.value.kind(), f.subject});
                        },
                        [](const LegacyAlias& a) {
                          // All four members enter the name, so an alias that differs in one of
                          // them is another record and never a new version of this one.
                          return key("alias", {a.handle, a.number, a.chat, a.turn});
                        },
                        [](const Asset& a) { return std::string(assetPrefix) + a.id; },
                        [](const CompactAsset& a) { return std::string(assetPrefix) + a.id; },
                        [](const Retirement& r) { return std::string(assetPrefix) + r.id; },
                    },
                    payload);
}

// A field by author "a" at revision 3 is stamped "a-3", so equal revisions by different authors
// stay apart. An alias and a full attachment have no version beyond their name and reuse it. A
// compacted form and a retirement share that name, and their own stamps tell them from the full
// bytes.
std::string ReplicaRecord::stamp() const {
  return std::visit(
      Overloaded{
          [](const DraftRevision& r) { return r.id; },
          [](const ReplicaTurn& t) { return t.stamp(); },
          [](const SharedField& f) { return f.author + "-" + std::to_string(f.revision); },
          [this](const LegacyAlias&) { return key(); },
          [this](const Asset&) { return key(); },
          [](const CompactAsset& a) { return "compact-" + a.digest; },
          [](const Retirement& r) { return std::string(r.requested ? "requested" : "retired"); },
      },
      payload);
}

int ReplicaRecord::cloudFormat() const {
  return std::visit(Overloaded{
                        [](const DraftRevision& r) {
                          // Only a draft whose content has the recipe flag set to true needs
                          // generation 5; missing content, a missing flag or false all give 1.
                          return r.content && r.content->recipeSelected.value_or(false) ? 5 : 1;
                        },
                        [](const ReplicaTurn&) { return 1; },
                        [](const SharedField& f) { return fieldFormat(f.value.kind()); },
                        [](const LegacyAlias&) { return 1; },
                        // Older readers would store HEIC bytes they can't show.
                        [](const Asset& a) { return Picture::isHEIC(a.bytes.bytes) ? 6 : 1; },
                        [](const CompactAsset&) { return 6; },
                        [](const Retirement&) { return 6; },
                    },
                    payload);
}

// Aliases and the attachment cases give none, even though an alias holds a chat among its members.
std::optional<std::string> ReplicaRecord::payloadChat() const {
  if (const auto* revision = get<DraftRevision>()) return revision->chat;
  if (const auto* turn = get<ReplicaTurn>()) return turn->chat;
  const auto* field = get<SharedField>();
  if (!field) return std::nullopt;
  // These kinds take the chat as their subject.
  using V = SharedValue;
  if (among(field->value.kind(),
            {V::Title::kind, V::Pin::kind, V::Filing::kind, V::Origin::kind, V::Activity::kind})) {
    return field->subject;
  }
  // For these two kinds the chat is read from the value, not from the subject.
  if (const auto* membership = field->value.get<SharedValue::Membership>()) {
    return membership->chat;
  }
  if (const auto* branch = field->value.get<SharedValue::Branch>()) return branch->chat;
  return std::nullopt;
}

// ---- JSON ---------------------------------------------------------------------------------------

namespace {

// The members of each case's payload object; `f` is a JSONObjectWriter or a JSONObjectReader.
// The cases that carry one value of their own keep it under "_0".
template <class T> struct CaseFields {
  static void apply(auto&& f, auto& value) { f.field("_0", value); }
};
template <> struct CaseFields<ReplicaRecord::Asset> {
  static void apply(auto&& f, auto& asset) { f.field("_0", asset.id).field("_1", asset.bytes); }
};
template <> struct CaseFields<ReplicaRecord::CompactAsset> {
  static void apply(auto&& f, auto& asset) {
    f.field("_0", asset.id).field("_1", asset.digest).field("_2", asset.bytes);
  }
};
template <> struct CaseFields<ReplicaRecord::Retirement> {
  static void apply(auto&& f, auto& retirement) {
    f.field("_0", retirement.id).field("requested", retirement.requested);
  }
};

// The writer passes const payloads. Without stripping const and the reference, a const Asset would
// miss its specialisation and fall to the general template.
constexpr auto fields = [](auto&& f, auto& value) {
  CaseFields<std::remove_const_t<std::remove_reference_t<decltype(value)>>>::apply(f, value);
};

} // namespace

void writeJSON(JSONWriter& w, const ReplicaRecord& record) {
  writeJSONCase(w, ReplicaRecord::kinds, record.payload, fields);
}

void readJSON(const JSONValue& v, ReplicaRecord& record) {
  readJSONCase(v, ReplicaRecord::kinds, record.payload, fields);
}

} // namespace quorl
