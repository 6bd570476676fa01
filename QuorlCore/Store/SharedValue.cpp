/*
 * Converts shared values to and from JSON and decides which of two versions of a field survives.
 * For each payload kind one key list serves both writing and reading, and the payload's position
 * in the variant picks the kind name that wraps it. A received field enters through resolved,
 * which asks follows for the winner; for an appearance it then lets mergingAppearance carry over
 * the parts that are newer on the losing side. A changed join becomes a new field, one revision
 * above the winner. Apart from the constant table of kind names, nothing here holds state between
 * calls.
 */
#include "QuorlCore/Store/SharedValue.hpp"

#include "QuorlCore/Platform/JSONCase.hpp"

#include <limits>
#include <type_traits>
#include <utility>

namespace quorl {

// ---- Title sources and appearance stamps -------------------------------------------------------

void writeJSON(JSONWriter& w, TitleSource source) {
  w.number(std::int64_t{rawValue(source)});
}

void readJSON(const JSONValue& v, TitleSource& source) {
  std::int64_t raw = 0;
  readJSON(v, raw);
  // The range check runs on the full 64-bit number. Casting first would turn 256 into 0 and accept
  // it as provisional. On failure the caller's source keeps its old value.
  auto parsed = titleSourceFromRawValue(raw);
  if (!parsed) throw JSONError(JSONError::Reason::invalid, "it isn’t one of the known values");
  source = *parsed;
}

std::strong_ordering operator<=>(const AppearanceRevision& a, const AppearanceRevision& b) {
  if (auto order = a.number <=> b.number; order != 0) return order;
  // std::char_traits<char> compares as unsigned char, so this is byte order.
  int order = a.author.compare(b.author);
  // compare promises only the sign of its result, so the sign is what gets mapped.
  return order < 0   ? std::strong_ordering::less
         : order > 0 ? std::strong_ordering::greater
                     : std::strong_ordering::equal;
}

constexpr auto stampFields = [](auto&& f, auto& stamp) {
  f.field("number", stamp.number).field("author", stamp.author);
};

QUORL_JSON_FIELDS(AppearanceRevision, stampFields);

// ---- Values ------------------------------------------------------------------------------------

namespace {

using Payload = SharedValue::Payload;
constexpr std::size_t kindCount = std::variant_size_v<Payload>;

// The payload keys of every kind, serving both coding directions: "_0" and "_1" for unlabelled
// members in order, member names for labelled ones.
template <class F, class V> void payloadFields(F&& f, V& v) {
  using P = std::remove_const_t<V>;
  using V_ = SharedValue;
  // P has const stripped, so one branch matches both a payload being written and one being filled
  // in. The key strings are the exchanged format: renaming one changes what is written and what is
  // looked up alike.
  if constexpr (std::is_same_v<P, V_::Title>) {
    f.field("_0", v.text).field("_1", v.source);
  } else if constexpr (std::is_same_v<P, V_::Pin>) {
    f.field("_0", v.number);
  } else if constexpr (std::is_same_v<P, V_::Filing>) {
    f.field("_0", v.status).field("_1", v.trashed);
  } else if constexpr (std::is_same_v<P, V_::Origin>) {
    f.field("_0", v.origin);
  } else if constexpr (std::is_same_v<P, V_::Tag>) {
    f.field("_0", v.tag);
  } else if constexpr (std::is_same_v<P, V_::TagVisibility>) {
    f.field("_0", v.hidden);
  } else if constexpr (std::is_same_v<P, V_::Membership>) {
    f.field("chat", v.chat).field("tag", v.tag).field("present", v.present);
  } else if constexpr (std::is_same_v<P, V_::Branch>) {
    f.field("chat", v.chat).field("pruned", v.pruned);
  } else if constexpr (std::is_same_v<P, V_::Favorite>) {
    f.field("_0", v.favorite);
  } else if constexpr (std::is_same_v<P, V_::Instruction>) {
    f.field("_0", v.instruction);
  } else if constexpr (std::is_same_v<P, V_::Activity>) {
    f.field("_0", v.time);
  } else if constexpr (std::is_same_v<P, V_::Purge>) {
    // No payload; the object is still required.
  } else if constexpr (std::is_same_v<P, V_::Theme>) {
    f.field("_0", v.theme);
  } else if constexpr (std::is_same_v<P, V_::ThemeChoice>) {
    f.field("_0", v.theme);
  } else if constexpr (std::is_same_v<P, V_::Appearance>) {
    f.field("_0", v.mode)
        .field("reading", v.reading)
        .field("modeRevision", v.modeRevision)
        .field("readingRevision", v.readingRevision);
  } else if constexpr (std::is_same_v<P, V_::ListOrder>) {
    f.field("_0", v.ids);
  } else if constexpr (std::is_same_v<P, V_::RecipeSeed>) {
    f.field("_0", v.recipe);
  } else if constexpr (std::is_same_v<P, V_::AutoTitle>) {
    f.field("_0", v.enabled);
  } else if constexpr (std::is_same_v<P, V_::VoiceModel>) {
    f.field("_0", v.model);
  } else if constexpr (std::is_same_v<P, V_::ModelRoute> || std::is_same_v<P, V_::ToolRoute>) {
    // Both route kinds hold just a hint; the kind name around the payload keeps them apart.
    f.field("_0", v.hint);
  } else if constexpr (std::is_same_v<P, V_::DesktopPlace>) {
    f.field("chat", v.chat).field("turn", v.turn);
  } else {
    // The condition depends on P, so it fails only when a kind reaches this branch. A kind added
    // to the variant without its keys therefore stops the build.
    static_assert(sizeof(P) == 0, "every kind lists its payload keys");
  }
}

template <std::size_t... I>
constexpr std::array<std::string_view, kindCount> kindNames(std::index_sequence<I...>) {
  // Expands in variant order, which is what makes kinds[payload.index()] right: Title at index 0
  // gives "title", Pin at 1 gives "pin".
  return {std::variant_alternative_t<I, Payload>::kind...};
}

// A function template can't be passed as an argument without naming its types; this lambda can,
// and defers that choice to the call.
constexpr auto fields = [](auto&& f, auto& payload) { payloadFields(f, payload); };

} // namespace

const std::array<std::string_view, kindCount> SharedValue::kinds =
    kindNames(std::make_index_sequence<kindCount>());

void writeJSON(JSONWriter& w, const SharedValue& value) {
  writeJSONCase(w, SharedValue::kinds, value.payload, fields);
}

void readJSON(const JSONValue& v, SharedValue& value) {
  readJSONCase(v, SharedValue::kinds, value.payload, fields);
}

// ---- Fields and the merge rule -----------------------------------------------------------------

std::int64_t SharedField::nextRevision(std::int64_t revision) {
  // Saturating would give two different values one revision and author, which other devices
  // could never tell apart; failing keeps every stored field intact.
  if (revision == std::numeric_limits<std::int64_t>::max()) {
    throw AppError("This shared value has reached its highest revision and can’t change again.");
  }
  // The check has to come before the addition because signed overflow is undefined. One below the
  // maximum still yields the maximum; only the next change throws.
  return revision + 1;
}

namespace {

// Values that aren't titles give 0, the same as provisional, so two of them tie here and follows
// moves on to the revision.
int titleLevel(const SharedValue& value) {
  const auto* title = value.get<SharedValue::Title>();
  return title ? rawValue(title->source) : 0;
}

AppearanceRevision ownStamp(const SharedField& field) {
  return AppearanceRevision{field.revision, field.author};
}

// A reading carries its stamp or, lacking one, the field's own. A field without a reading has no
// stamp unless it carries one: a stamped removal, which must be able to beat an older reading or
// a removed reading style would come back from every device that still had one.
std::optional<AppearanceRevision> readingStamp(const SharedField& field,
                                               const SharedValue::Appearance& value) {
  if (value.reading) return value.readingRevision.value_or(ownStamp(field));
  return value.readingRevision;
}

} // namespace

bool SharedField::follows(const SharedField& other) const {
  const auto* activity = value.get<SharedValue::Activity>();
  const auto* otherActivity = other.value.get<SharedValue::Activity>();
  // Written as two comparisons so that times that compare neither way fall through too.
  if (activity && otherActivity &&
      (activity->time < otherActivity->time || otherActivity->time < activity->time)) {
    // Revisions don't count once the times differ: time 200 at revision 1 beats time 100 at
    // revision 9.
    return activity->time > otherActivity->time;
  }

  // Two devices that change the same stored revision 3 both write revision 4. The flag then
  // decides before the author does, so present by "a" beats absent by "b".
  if (revision == other.revision) {
    const auto* membership = value.get<SharedValue::Membership>();
    const auto* otherMembership = other.value.get<SharedValue::Membership>();
    if (membership && otherMembership && membership->present != otherMembership->present) {
      return membership->present;
    }
    const auto* visibility = value.get<SharedValue::TagVisibility>();
    const auto* otherVisibility = other.value.get<SharedValue::TagVisibility>();
    if (visibility && otherVisibility && visibility->hidden != otherVisibility->hidden) {
      return visibility->hidden;
    }
  }

  int level = titleLevel(value);
  int otherLevel = titleLevel(other.value);
  // A manual title at revision 2 beats an automatic one at revision 7, so later automatic titles
  // can't displace it.
  if (level != otherLevel) return level > otherLevel;

  if (revision != other.revision) return revision > other.revision;
  // Strictly greater, so equal authors give false in both directions.
  return other.author < author;
}

std::optional<ResolvedField> SharedField::resolved(const std::optional<SharedField>& over,
                                                   std::string_view replica) const {
  if (!over) return ResolvedField{*this, false};
  // False also covers a tie, which makes the stored field the winner; receiving an identical copy
  // again ends in nullopt.
  bool wins = follows(*over);
  const SharedField& winner = wins ? *this : *over;
  const SharedField& loser = wins ? *over : *this;

  if (value.is<SharedValue::Appearance>()) {
    SharedValue merged = winner.mergingAppearance(loser);
    // Say the winner is at revision 5 with its reading stamped 2, and the loser's reading is
    // stamped 4. The join takes the loser's reading and is written at revision 6, above both
    // inputs. If the winner already has the newer parts, nothing new is created and the exchange
    // comes to rest.
    if (merged != winner.value) {
      // The joined value is this library's own change, so the other devices learn it too.
      SharedField joined{1, subject, std::move(merged), nextRevision(winner.revision),
                         std::string(replica)};
      return ResolvedField{std::move(joined), true};
    }
  }
  if (wins) return ResolvedField{*this, false};
  return std::nullopt;
}

SharedValue SharedField::mergingAppearance(const SharedField& other) const {
  const auto* mine = value.get<SharedValue::Appearance>();
  const auto* theirs = other.value.get<SharedValue::Appearance>();
  if (!mine || !theirs) return value;

  AppearanceRevision myMode = mine->modeRevision.value_or(ownStamp(*this));
  AppearanceRevision theirMode = theirs->modeRevision.value_or(ownStamp(other));
  auto myReading = readingStamp(*this, *mine);
  auto theirReading = readingStamp(other, *theirs);

  bool modeNewer = myMode < theirMode;
  // Without a stamp on the other side there is nothing to take. A removal stamped 6 beats a
  // reading stamped 4, and the join then has no reading.
  bool readingNewer = theirReading && (!myReading || *myReading < *theirReading);
  // Returns the value as it was, leaving missing stamps missing. Filling them in would make it
  // differ from the winner and cause a needless publish.
  if (!modeNewer && !readingNewer) return value;

  SharedValue::Appearance joined;
  joined.mode = modeNewer ? theirs->mode : mine->mode;
  // Stamps are written out even where they were implied. The joined field gets a higher revision,
  // and an unstamped mode would take that as its own and look newly changed.
  joined.modeRevision = modeNewer ? theirMode : myMode;
  joined.reading = readingNewer ? theirs->reading : mine->reading;
  joined.readingRevision = readingNewer ? theirReading : myReading;
  return joined;
}

constexpr auto fieldFields = [](auto&& f, auto& field) {
  f.field("version", field.version)
      .field("subject", field.subject)
      .field("value", field.value)
      .field("revision", field.revision)
      .field("author", field.author);
};

QUORL_JSON_FIELDS(SharedField, fieldFields);

// ---- Display titles ----------------------------------------------------------------------------

std::optional<std::string> transcriptTitle(const Chat& chat, std::optional<TitleSource> source) {
  if (source == TitleSource::provisional) return std::nullopt;
  // Applies only without a source: a chat deliberately given the untitled text, with a manual
  // source, still shows it.
  if (!source && chat.title == Chat::untitled) return std::nullopt;
  return chat.title;
}

} // namespace quorl
