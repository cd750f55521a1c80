// The profile reply readers: texts, anchors, media references, the own and
// the peer record, and the public identity merge.
#include "core/user_profile/profile_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/public_identity/public_identity_merge.hpp"

namespace daxo_app_shared::user_profile {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(ProfileReplyTexts, NullMarkerAndMissingIndicesAreEmpty) {
  // Index 2 shows that the marker must match exactly, since blanks around it make it ordinary
  // text. Index 9, used below, lies past the end of the list.
  const std::vector<std::string> p3 = {"a", "|#|", " |#| ", ""};
  EXPECT_EQ(reply_text(p3, 0), "a");
  EXPECT_EQ(reply_text(p3, 1), "");
  EXPECT_EQ(reply_text(p3, 2), " |#| ");
  EXPECT_EQ(reply_text(p3, 3), "");
  EXPECT_EQ(reply_text(p3, 9), "");
}

TEST(ProfileAnchors, FullMatchReader) {
  struct Case {
    const char* text;
    std::optional<float> value;
  };
  // An empty optional means the text must be refused. "1e39" exceeds the largest float, about
  // 3.4e38, and so reads as infinity; "1e-50" is below the smallest subnormal and reads as 0.
  // strtof would accept "0x1p3" and at least a prefix of "infinit" and "nan(1)", so these rows
  // fail unless the text is checked before the conversion.
  const Case cases[] = {
      {"0.25", 0.25f}, {"+0.75", 0.75f}, {"-2", -2.0f},      {"40", 40.0f},     {"1e-1", 0.1f},
      {".5", 0.5f},    {"5.", 5.0f},     {"INF", kInf},      {"-Infinity", -kInf}, {"1e39", kInf},
      {"-1e39", -kInf}, {"1e-50", 0.0f}, {" 0.25", {}},      {"0.25 ", {}},     {"", {}},
      {"+", {}},       {"0x1p3", {}},    {"1e", {}},         {"5x", {}},        {"infinit", {}},
      {"nan(1)", {}},  {".", {}},        {"--1", {}},
  };
  for (const Case& c : cases) {
    std::optional<float> got = parse_anchor_f32(c.text);
    // Stops the test on a mismatch, so that `*c.value` below is never read from an empty optional.
    ASSERT_EQ(got.has_value(), c.value.has_value()) << c.text;
    if (got) {
      EXPECT_FLOAT_EQ(*got, *c.value) << c.text;
    }
  }
  // NaN is tested apart from the table because it compares unequal even to itself.
  std::optional<float> nan = parse_anchor_f32("nAn");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(ProfileAnchors, OwnKeepsTheValuePeerScalesAndLimits) {
  // "40" stays 40 for the own profile, where the peer reader would make it 0.4. The leading blank
  // in " 0.25" is enough to make the own reader fall back to 0.5.
  const std::string forty = "40", spaced = " 0.25", word = "wide";
  EXPECT_FLOAT_EQ(own_anchor(&forty), 40.0f);
  EXPECT_FLOAT_EQ(own_anchor(&spaced), 0.5f);
  EXPECT_FLOAT_EQ(own_anchor(&word), 0.5f);
  EXPECT_FLOAT_EQ(own_anchor(nullptr), 0.5f);
  // "50" and "250" are divided by 100, and 2.5 is then limited to 1, while "1" is left as it is.
  // Infinities end at the limits, but "nan" takes the unknown value 0.5 instead of a limit.
  const std::pair<const char*, float> peer[] = {{"50", 0.5f}, {"0.3", 0.3f}, {"-2", 0.0f},   {"250", 1.0f},
                                                {"1", 1.0f},  {"x", 0.5f},   {" 0.25 ", 0.25f}, {"nan", 0.5f},
                                                {"inf", 1.0f}, {"-inf", 0.0f}, {"", 0.5f}};
  for (const auto& [text, value] : peer) EXPECT_FLOAT_EQ(peer_anchor(text), value) << text;
}

TEST(ProfileMediaReferences, RowsAndColumns) {
  EXPECT_FALSE(media_request_from_row({}).has_value());
  // A URL made of a blank and a tab counts as missing, even with a token beside it.
  EXPECT_FALSE(media_request_from_row({"  \t", "tok"}).has_value());
  const auto two = media_request_from_row({" https://m/p.png ", "tok"});
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(*two, (MediaCdnRequest{"https://m/p.png", "tok", "x-tovra-token"}));
  EXPECT_EQ(media_request_from_row({"u"})->token, "");
  EXPECT_EQ(media_request_from_row({"u", "t", " "})->header_name, "x-tovra-token");
  // Trimming applies to the URL alone; the token keeps its blanks.
  EXPECT_EQ(media_request_from_row({"u", " t ", "X-Media-Token"}),
            (MediaCdnRequest{"u", " t ", "X-Media-Token"}));

  // Index 3 is a blank URL, index 4 is one past the end, and 7 is a missing token column, which
  // leaves the token empty without refusing the request.
  const std::vector<std::string> p3 = {"a", "https://m/x.png", "tok", "   "};
  EXPECT_EQ(media_request_from_columns(p3, 1, 2), (MediaCdnRequest{"https://m/x.png", "tok", "x-tovra-token"}));
  EXPECT_EQ(media_request_from_columns(p3, 1, 7)->token, "");
  EXPECT_FALSE(media_request_from_columns(p3, 3, 2).has_value());
  EXPECT_FALSE(media_request_from_columns(p3, 4, 2).has_value());
  // The null marker is a URL like any other text here.
  EXPECT_EQ(media_request_from_columns({"|#|"}, 0, 1)->url, "|#|");
}

// Without a second argument p4 has no rows, which is how a reply without pictures, banner or
// description is built.
RObj profile_reply(std::vector<std::string> p3, std::vector<std::vector<std::string>> p4 = {}) {
  RObj r;
  r.req = "API_ProfileAll";
  r.p1 = "Success";
  r.p3 = std::move(p3);
  r.p4 = std::move(p4);
  return r;
}

TEST(OwnProfileRecord, FromTheProfileReply) {
  // A short p3 and no rows: empty texts, no references, unknown anchors.
  ProfileRecord short_one = profile_record_from_reply(profile_reply({"id"}));
  // The comparison covers every member of `ProfileFields`, so a text picked up from a wrong index
  // would show here too.
  EXPECT_EQ(short_one.fields, ProfileFields{});
  EXPECT_FALSE(short_one.picture_ref || short_one.banner_ref);
  EXPECT_FLOAT_EQ(short_one.banner_anchor_x, 0.5f);
  ASSERT_TRUE(short_one.header_reply.has_value());
  EXPECT_EQ(short_one.header_reply->req, "API_ProfileBasic");
  EXPECT_EQ(short_one.header_reply->p1, "Success");
  EXPECT_EQ(short_one.header_reply->p3, std::vector<std::string>{"id"});

  // In p3 the headline is the null marker and the e-mail is the marker with blanks, so one must
  // read as empty and the other stay. Row 2 of p4 is filled to show that it reaches no field; the
  // description comes from row 3.
  ProfileRecord full = profile_record_from_reply(
      profile_reply({"id", "Ann", "x", "|#|", " |#| ", "+49", "ann.example", "", "", "extra"},
                    {{"https://m/p.png", "pt"},
                     {"https://m/b.png", "bt", "X-Media-Token", "0.25", "40"},
                     {"ignored"},
                     {"About me"}}));
  EXPECT_EQ(full.fields.display_name, "Ann");
  EXPECT_EQ(full.fields.headline, "");
  EXPECT_EQ(full.fields.public_email, " |#| ");
  EXPECT_EQ(full.fields.telephone, "+49");
  EXPECT_EQ(full.fields.website, "ann.example");
  EXPECT_EQ(full.fields.extra_detail, "extra");
  EXPECT_EQ(full.fields.description, "About me");
  EXPECT_EQ(full.picture_ref, (MediaCdnRequest{"https://m/p.png", "pt", "x-tovra-token"}));
  EXPECT_EQ(full.banner_ref, (MediaCdnRequest{"https://m/b.png", "bt", "X-Media-Token"}));
  EXPECT_FLOAT_EQ(full.banner_anchor_x, 0.25f);
  // The own anchor is not treated as a percentage, so 40 arrives unscaled.
  EXPECT_FLOAT_EQ(full.banner_anchor_y, 40.0f);

  // Row 3 without a column: no description.
  EXPECT_EQ(profile_record_from_reply(profile_reply({}, {{}, {}, {}, {}})).fields.description, "");
}

TEST(PeerProfileRecordReader, FallsBackOnTheTarget) {
  // Name and subtitle carry outer blanks on purpose: a fallback must come out trimmed.
  PeerProfileTarget target{"u-9", "  Bo Lind ", " Designer ", {}};
  RObj reply;
  reply.req = "API_PeerProfile";
  reply.p1 = "Success";
  // Two texts end the list before the headline at 3 and the URLs at 10 and 12, so the subtitle
  // steps in and both references are absent.
  reply.p3 = {"u-9", "Bo"};
  PeerProfileRecord two = peer_profile_record_from_reply(reply, target);
  EXPECT_EQ(two.display_name, "Bo");
  EXPECT_EQ(two.headline, "Designer");
  EXPECT_FALSE(two.picture_ref || two.banner_ref);
  EXPECT_EQ(two.target, target);

  // The marker at 1 counts as no name and brings in the target's. Column 10 is blank, so the token
  // at 11 yields no picture reference. The anchors at 14 and 15 show scaling, 50 to 0.5, and
  // limiting, -2 to 0.
  reply.p3 = {"u-9", "|#|", "", "", "e@x", "", "w", "", "desc", "", "  ", "pt", "https://m/b.png", "bt", "50", "-2"};
  PeerProfileRecord marked = peer_profile_record_from_reply(reply, target);
  EXPECT_EQ(marked.display_name, "Bo Lind");
  EXPECT_EQ(marked.public_email, "e@x");
  EXPECT_EQ(marked.website, "w");
  EXPECT_EQ(marked.description, "desc");
  EXPECT_FALSE(marked.picture_ref.has_value());
  EXPECT_EQ(marked.banner_ref, (MediaCdnRequest{"https://m/b.png", "bt", "x-tovra-token"}));
  EXPECT_FLOAT_EQ(marked.banner_anchor_x, 0.5f);
  EXPECT_FLOAT_EQ(marked.banner_anchor_y, 0.0f);

  // Text 1 is still the marker, so with a blank target name the user key is the last choice left.
  target.display_name = "   ";
  EXPECT_EQ(peer_profile_record_from_reply(reply, target).display_name, "u-9");
}

TEST(PublicIdentityMerge, HeaderShowsTheConfirmedNameAndHandle) {
  ProfileRecord record = profile_record_from_reply(profile_reply({"id", "Old name", "third", "h"}));
  record.fields.claimed_handle = "wanted";
  // This identity has a handle but an empty display name. The profile's own name becomes empty,
  // while the header shows "@river7" in texts 0 and 1; text 2 is cleared and text 3 stays.
  public_identity::merge_public_identity(record, PublicIdentity{"u-1", "river7", "", 2, true});
  EXPECT_EQ(record.fields.display_name, "");
  EXPECT_FALSE(record.fields.claimed_handle.has_value());
  ASSERT_TRUE(record.fields.public_identity.has_value());
  EXPECT_EQ(record.fields.public_identity->handle, "river7");
  EXPECT_EQ(record.header_reply->p3, (std::vector<std::string>{"@river7", "@river7", "", "h"}));

  // Merging again works on the result of the first merge: without a handle, text 0 must lose the
  // earlier "@river7" and text 1 takes the name.
  public_identity::merge_public_identity(record, PublicIdentity{"u-1", "", "Ann", 3, false});
  EXPECT_EQ(record.header_reply->p3, (std::vector<std::string>{"", "Ann", "", "h"}));
  EXPECT_EQ(record.fields.display_name, "Ann");

  // A header reply of two texts is left alone.
  ProfileRecord shorter = profile_record_from_reply(profile_reply({"id", "Old"}));
  public_identity::merge_public_identity(shorter, PublicIdentity{"u-1", "river7", "", 2, true});
  EXPECT_EQ(shorter.header_reply->p3, (std::vector<std::string>{"id", "Old"}));
}

TEST(SessionCopy, FollowsTheBasicReply) {
  OwnProfileCacheEntry entry;
  entry.owner_key = "u-1";
  // The values follow the member order of `ProfileFields`: "Bio" is the description, which the
  // basic reply must leave alone, and "extra" is the extra detail, which it replaces.
  entry.profile.fields = {"Ann", "old head", "old@x", "1", "w", "Bio", "extra", std::nullopt, std::nullopt};
  entry.profile.banner_anchor_x = 0.3f;
  RObj basic;
  basic.req = "API_ProfileBasic";
  basic.p1 = "Success";
  // Four texts: the headline from text 3, the rest beyond the list empty.
  basic.p3 = {"@ann", "Ann L", "", "New head"};
  cached_profile_apply_basic_reply(entry, basic);
  EXPECT_EQ(entry.profile.fields.display_name, "Ann L");
  EXPECT_EQ(entry.profile.fields.headline, "New head");
  EXPECT_EQ(entry.profile.fields.public_email, "");
  EXPECT_EQ(entry.profile.fields.telephone, "");
  EXPECT_EQ(entry.profile.fields.website, "");
  EXPECT_EQ(entry.profile.fields.extra_detail, "");
  EXPECT_EQ(entry.profile.fields.description, "Bio");
  EXPECT_FLOAT_EQ(entry.profile.banner_anchor_x, 0.3f);
  // The reply is kept whole as the header reply, including the texts that fill no field.
  EXPECT_EQ(entry.profile.header_reply, basic);
  // With a public identity the display name stays; "|#|" clears a field.
  entry.profile.fields.public_identity = PublicIdentity{"u-1", "ann", "Ann L", 2, true};
  // Text 1 differs from the stored name, so a name that was still taken from the reply would be
  // noticed. The e-mail at 4 shows that the other fields keep following the reply.
  basic.p3 = {"@ann", "Someone else", "", "|#|", "e@x"};
  cached_profile_apply_basic_reply(entry, basic);
  EXPECT_EQ(entry.profile.fields.display_name, "Ann L");
  EXPECT_EQ(entry.profile.fields.headline, "");
  EXPECT_EQ(entry.profile.fields.public_email, "e@x");
}

}  // namespace
}  // namespace daxo_app_shared::user_profile
