/*
 * Reads and writes the small records behind the calendar drawer and the calendar form, working on
 * rows of text columns and on a JSON text policy. Row helpers check the row's size before they
 * index it, so a short row gives empty or fallback values. A policy text goes through two stages:
 * a streaming reader collects which members were present, then a separate step applies them over
 * the defaults in a fixed order. Keeping the stages apart makes the result independent of the
 * order in which different members appear in the text. A failed read drops everything collected
 * and gives the defaults.
 */
#include "shell/drawers/calendar_records.hpp"

#include "core/json/strict_json.hpp"
#include "core/veltan/client/calendar_rows.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_base/text.hpp"

namespace daxo_app_shared::shell {

namespace {

// An index past the row's end reads as an empty text. The view points into the row, so the row
// must outlive it.
std::string_view column(const CalendarRowTexts& row, std::size_t i) {
  return i < row.size() ? std::string_view(row[i]) : std::string_view();
}

// Nesting a policy needs is two levels; a hostile text deeper than this is
// refused by the reader rather than walked.
constexpr std::size_t kPolicyDepth = 16;

// What one policy object says, member by member (a repeated member keeps its
// last value).
struct PolicyFields {
  // Each member is optional so that "not said" stays distinct from "said false"; evaluate()
  // overrides a default only for a member that is set.
  std::optional<std::string> shortcut;
  std::optional<bool> allow_all_scripts;
  // From "allowed_scripts": set when it decides allow_all_scripts.
  std::optional<bool> allowed_scripts;
  std::optional<bool> allow_emoji;
};

// The value of "allowed_scripts": an array (true when an element is the
// text "all"), a non-blank text (true when it is "all"), else nothing.
daxo::Result<std::optional<bool>> read_allowed_scripts(json::JsonReader& r) {
  // Whatever the value's kind, it is consumed in full here, so that the caller's reader stands at
  // the next key afterwards.
  const json::TokenKind kind = r.peek();
  if (kind == json::TokenKind::String) {
    std::string text;
    if (auto st = r.read_string(text); !st) return st.error();
    const std::string_view t = daxo::trim_ascii_whitespace(text);
    // A blank text decides nothing, which leaves allow_all_scripts to the other members, whereas a
    // text such as "latin_only" decides false.
    if (t.empty()) return std::optional<bool>();
    return std::optional<bool>(daxo::ascii_eq_ignore_case(t, "all"));
  }
  if (kind != json::TokenKind::Array) {
    if (auto st = r.skip_value(); !st) return st.error();
    return std::optional<bool>();
  }
  if (auto st = r.begin_array(); !st) return st.error();
  // An array always decides: [] gives false, and ["latin","ALL"] gives true. Elements after a
  // match are still read, because the reader has to reach the array's end.
  bool all = false;
  while (true) {
    auto more = r.has_next_element();
    if (!more) return more.error();
    if (!*more) break;
    if (r.peek() == json::TokenKind::String) {
      std::string text;
      if (auto st = r.read_string(text); !st) return st.error();
      all = all || daxo::ascii_eq_ignore_case(text, "all");
    } else if (auto st = r.skip_value(); !st) {
      return st.error();
    }
  }
  return std::optional<bool>(all);
}

// Only a JSON true or false counts. Another kind of value, such as 1 or "true", is skipped and
// gives nothing, which is not an error; an error comes only from the reader itself.
daxo::Result<std::optional<bool>> read_optional_bool(json::JsonReader& r) {
  const json::TokenKind kind = r.peek();
  if (kind == json::TokenKind::True || kind == json::TokenKind::False) {
    auto b = r.read_bool();
    if (!b) return b.error();
    return std::optional<bool>(*b);
  }
  if (auto st = r.skip_value(); !st) return st.error();
  return std::optional<bool>();
}

// The policy a value gives (rules 3 to 6), read from the reader.
struct PolicyValue {
  // Says which other member holds the value: `text` for Text, `fields` for Object, neither for
  // Other.
  enum Kind { Text, Object, Other } kind = Other;
  std::string text;
  PolicyFields fields;
};

// Applies the members from weakest to strongest: defaults, shortcut, allow_all_scripts,
// allowed_scripts, then allow_emoji. For example, a shortcut "latin_with_emoji" gives (false,
// true), and an "allowed_scripts" of ["all"] beside it turns that into (true, true). An unknown
// shortcut leaves the defaults standing.
CalendarTextPolicy evaluate(const PolicyValue& v) {
  CalendarTextPolicy p;
  if (v.kind == PolicyValue::Text) {
    if (auto s = parse_text_policy_shortcut(v.text)) p = {s->first, s->second};
    return p;
  }
  if (v.kind != PolicyValue::Object) return p;
  const PolicyFields& f = v.fields;
  if (f.shortcut) {
    if (auto s = parse_text_policy_shortcut(*f.shortcut)) p = {s->first, s->second};
  }
  if (f.allow_all_scripts) p.allow_all_scripts = *f.allow_all_scripts;
  if (f.allowed_scripts) p.allow_all_scripts = *f.allowed_scripts;
  if (f.allow_emoji) p.allow_emoji = *f.allow_emoji;
  return p;
}

// Reads one value as a policy; for an object, also its "all_fields_policy"
// member's value when `outer` is given.
daxo::Status read_policy_value(json::JsonReader& r, PolicyValue& out, std::optional<PolicyValue>* outer) {
  // Calls itself at most once: the nested call passes no `outer`, so an "all_fields_policy" inside
  // another one is skipped like an unknown key.
  const json::TokenKind kind = r.peek();
  if (kind == json::TokenKind::String) {
    out.kind = PolicyValue::Text;
    return r.read_string(out.text);
  }
  if (kind != json::TokenKind::Object) {
    out.kind = PolicyValue::Other;
    return r.skip_value();
  }
  out.kind = PolicyValue::Object;
  if (auto st = r.begin_object(); !st) return st;
  std::string key;
  while (true) {
    auto more = r.next_key(key);
    if (!more) return more.error();
    if (!*more) return daxo::ok_status();
    PolicyFields& f = out.fields;
    if (key == "shortcut") {
      if (r.peek() == json::TokenKind::String) {
        std::string code;
        if (auto st = r.read_string(code); !st) return st;
        f.shortcut = std::move(code);
      } else {
        // A later "shortcut" that is not a text cancels an earlier one, in keeping with the
        // last-value rule.
        f.shortcut.reset();
        if (auto st = r.skip_value(); !st) return st;
      }
    } else if (key == "allow_all_scripts") {
      auto b = read_optional_bool(r);
      if (!b) return b.error();
      f.allow_all_scripts = *b;
    } else if (key == "allowed_scripts") {
      auto a = read_allowed_scripts(r);
      if (!a) return a.error();
      f.allowed_scripts = *a;
    } else if (key == "allow_emoji") {
      auto b = read_optional_bool(r);
      if (!b) return b.error();
      f.allow_emoji = *b;
    } else if (key == "all_fields_policy" && outer) {
      // A fresh value for each occurrence, so a repeated "all_fields_policy" replaces the earlier
      // one whole and their members never mix.
      PolicyValue inner;
      if (auto st = read_policy_value(r, inner, nullptr); !st) return st;
      *outer = std::move(inner);
    } else if (auto st = r.skip_value(); !st) {
      return st;
    }
  }
}

}  // namespace

float calendar_drawer_item_height(const CalendarDrawerItem& item) {
  switch (item.kind) {
    case CalendarDrawerItemKind::SectionHeader:
    case CalendarDrawerItemKind::OtherHeader:
      return 56.0f;
    case CalendarDrawerItemKind::Calendar:
    case CalendarDrawerItemKind::OtherCalendar:
    case CalendarDrawerItemKind::ImportAction:
      return 44.0f;
    case CalendarDrawerItemKind::Message:
      return daxo::trim_unicode_whitespace(item.subtitle).empty() ? 48.0f : 92.0f;
  }
  // Reached only by a value outside the named kinds; it gets the height of a calendar row.
  return 44.0f;
}

bool calendar_row_is_primary(const CalendarRowTexts& row) {
  if (row.size() < 9) return false;
  const std::string v = daxo::ascii_lowercase(daxo::trim_unicode_whitespace(row[8]));
  return v == "true" || v == "yes" || v == "1";
}

std::string calendar_owner_label(const CalendarRowTexts& row) {
  std::string name(daxo::trim_unicode_whitespace(veltan::calendar_row_owner_name(row)));
  if (name.empty() && row.size() >= 5) name = std::string(daxo::trim_unicode_whitespace(row[4]));
  // Returns before the group check, so a row with no owner name never reads "Unknown owner
  // [Group]".
  if (name.empty()) return "Unknown owner";
  if (row.size() >= 4 && daxo::ascii_eq_ignore_case(daxo::trim_unicode_whitespace(row[3]), "group"))
    return name + " [Group]";
  return name;
}

// The output reads back to the same policy: "all" gives true in read_allowed_scripts(), and
// "latin_only" is a non-blank text other than "all", so it gives false.
std::string calendar_text_policy_json(const CalendarTextPolicy& policy) {
  std::string out = "{\"all_fields_policy\":{\"allow_emoji\":";
  json::write_json_bool(out, policy.allow_emoji);
  out += ",\"allowed_scripts\":";
  json::write_json_string(out, policy.allow_all_scripts ? "all" : "latin_only");
  out += "}}";
  return out;
}

// When the object has an "all_fields_policy" member, that member alone is evaluated and the
// members around it are ignored. So {"allow_emoji":true,"all_fields_policy":{}} gives the
// defaults, with emoji off.
CalendarTextPolicy read_calendar_text_policy(std::string_view text) {
  const std::string_view t = daxo::trim_unicode_whitespace(text);
  if (t.empty()) return {};
  json::JsonReader r(t, kPolicyDepth);
  PolicyValue whole;
  std::optional<PolicyValue> member;
  if (auto st = read_policy_value(r, whole, &member); !st) return {};
  // Text left over after the first JSON value rejects the whole policy, even if that value was
  // read without error.
  if (auto st = r.expect_end(); !st) return {};
  return evaluate(member ? *member : whole);
}

// The order of the pair matters: evaluate() assigns it member by member, scripts first and emoji
// second.
std::optional<std::pair<bool, bool>> parse_text_policy_shortcut(std::string_view code) {
  const std::string c = daxo::ascii_lowercase(daxo::trim_unicode_whitespace(code));
  if (c == "latin_no_emoji" || c == "latin_only_no_emoji" || c == "latin_plus_no_emoji") return std::pair{false, false};
  if (c == "latin_with_emoji" || c == "latin_plus_emoji" || c == "latin_plus_with_emoji") return std::pair{false, true};
  if (c == "all_scripts_no_emoji") return std::pair{true, false};
  if (c == "all_scripts_with_emoji") return std::pair{true, true};
  return std::nullopt;
}

CalendarFormTexts calendar_form_texts(bool editing) {
  if (editing) {
    return {std::string(ui_text(TextId{9, 2})), std::string(ui_text(TextId{1, 3})),
            std::string(ui_text(TextId{9, 19}))};
  }
  return {std::string(ui_text(TextId{9, 1})), std::string(ui_text(TextId{9, 3})),
          std::string(ui_text(TextId{9, 18}))};
}

veltan::CalendarPatch make_primary_patch(const CalendarRowTexts& row) {
  veltan::CalendarPatch patch;
  // Goes through column() so that an empty row gives an empty id instead of an out-of-range read.
  patch.calendar_id = std::string(column(row, 0));
  patch.take_row_columns(row);
  patch.primary = veltan::Switch::On;
  return patch;
}

}  // namespace daxo_app_shared::shell
