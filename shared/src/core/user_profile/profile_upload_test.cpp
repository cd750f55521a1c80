// The picture and banner upload against the services stand-in: the signed
// address request, the PUT to the media route the reply names, and every way
// either can fail.
#include "core/user_profile/profile_upload.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

#include "core/zrCore/public_identity/tests/awaiting_public_identity_fixture.hpp"
#include "session_cache/session_cache.hpp"

namespace daxo_app_shared::user_profile {
namespace {

using daxo::standin::RecordedRequest;
using daxo::standin::ScriptedReply;
using daxo::standin::ServiceCall;
using daxo::standin::ServiceReply;

// Checks the text in three ways: it equals the expected one, it has no exponent, and strtof reads
// it back as the same value.
TEST(UploadAnchorText, ShortestPositionalFormThatReadsBackAsTheSameFloat) {
  // The expected texts come from an exact search for the shortest decimal
  // whose nearest 32-bit value is the input (a seeded random sample too).
  struct Case {
    float value;
    const char* text;
  };
  // Some rows are close neighbours: 0.3333333134651184 needs seven digits and 0.3333333432674408
  // needs eight, so cutting to a fixed length would fail one of them. The values below 0.00001 are
  // where a general format would turn to an exponent.
  const Case cases[] = {
      {0.5f, "0.5"},
      {1.0f, "1"},
      {0.0f, "0"},
      {1.0000000116860974e-07f, "0.0000001"},
      {0.3499999940395355f, "0.35"},
      {0.10000000149011612f, "0.1"},
      {0.3333333134651184f, "0.3333333"},
      {0.6666666865348816f, "0.6666667"},
      {0.9999989867210388f, "0.999999"},
      {0.25f, "0.25"},
      {0.12345679104328156f, "0.12345679"},
      {0.3333333432674408f, "0.33333334"},
      {0.7991153597831726f, "0.79911536"},
      {0.3259061574935913f, "0.32590616"},
      {0.2404935210943222f, "0.24049352"},
      {0.8225558400154114f, "0.82255584"},
      {0.11506253480911255f, "0.115062535"},
      {0.4762367606163025f, "0.47623676"},
      {0.5578947067260742f, "0.5578947"},
      {0.6113330721855164f, "0.6113331"},
      {0.1454714685678482f, "0.14547147"},
      {0.6306505799293518f, "0.6306506"},
      {0.5006197690963745f, "0.50061977"},
      {0.8511188626289368f, "0.85111886"},
      {0.02835124544799328f, "0.028351245"},
      {0.9571759104728699f, "0.9571759"},
      {1.7267984731006436e-06f, "0.0000017267985"},
      {8.133552910294384e-06f, "0.000008133553"},
      {5.07314916831092e-06f, "0.000005073149"},
      {-0.0f, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = upload_anchor_text(c.value);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos);
    // Minus zero passes here as well, because it compares equal to the zero read back from "0".
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), c.value);
  }
  // These two stand outside the table because their text "0" does not read back as the value that
  // was put in.
  EXPECT_EQ(upload_anchor_text(std::numeric_limits<float>::quiet_NaN()), "0");
  EXPECT_EQ(upload_anchor_text(std::numeric_limits<float>::infinity()), "0");
}

TEST(MediaPutStatus, OnlyTwoHundredsSucceed) {
  // 1xx answers are interim over HTTP (a server cannot end an exchange with
  // one), so the range's lower edge is checked here.
  for (unsigned status : {200u, 204u, 299u}) EXPECT_TRUE(media_put_status_ok(status)) << status;
  // 199 and 300 are the nearest values on either side of the accepted range.
  for (unsigned status : {0u, 199u, 300u, 304u, 404u}) EXPECT_FALSE(media_put_status_ok(status)) << status;
}

// Plays both hosts of an upload: the service that hands out the address and the media route that
// takes the PUT. Tests steer it through signed_url and put_status and read what arrived through
// taken_puts().
class ProfileUpload : public zrcore::testing::AwaitingPublicIdentityFixture {
 protected:
  void SetUp() override {
    AwaitingPublicIdentityFixture::SetUp();
    // The lock covers just the recording of the request; the status is read after it is released,
    // which is why put_status is atomic.
    standin.http().route("/media/upload/1", [this](const RecordedRequest& r) {
      {
        std::lock_guard guard(lock);
        puts.push_back(r);
      }
      return ScriptedReply::text(put_status.load(), "");
    });
    // The address has to pass the scheme and host check of put_media for an upload to reach the
    // route. Its query lets tests see that the signature arrives whole and stays out of error
    // texts.
    signed_url = standin.base_url() + "/media/upload/1?sig=s3cr3t&exp=1";
    for (const char* op : {"API_ProfilePicEdit", "API_ProfileBannerEdit"})
      standin.on(op, [this, op](const ServiceCall&) {
        std::lock_guard guard(lock);
        // The reply echoes the operation it answers, as upload_profile_image requires before it
        // looks at the address.
        return ServiceReply::success(op, {signed_url});
      });
  }
  // The anchors matter for a banner only; a picture's request leaves them out.
  daxo::Status upload(bool banner, std::vector<std::uint8_t> bytes = {0xFF, 0xD8, 0xFF, 0xD9}, float x = 0.5f,
                      float y = 0.5f) {
    return run(upload_profile_image(session_credentials_clone(), ProfileUploadJob{banner, std::move(bytes), x, y}));
  }
  // Hands over the recorded requests and leaves the list empty, so the next call sees only what
  // came after this one.
  std::vector<RecordedRequest> taken_puts() {
    std::lock_guard guard(lock);
    return std::exchange(puts, {});
  }

  std::mutex lock;
  std::vector<RecordedRequest> puts;
  std::string signed_url;
  std::atomic<unsigned> put_status{200};
};

// Sends one picture and one banner, then looks at both sides: what the service was asked and what
// the media route received.
TEST_F(ProfileUpload, TheSignedAddressRequestThenOnePutOfTheBytes) {
  ASSERT_TRUE(upload(false).ok());
  // The second anchor is small enough to tempt a formatter into an exponent; it must reach the
  // request as "0.0000001".
  ASSERT_TRUE(upload(true, {1, 2, 3}, 0.25f, 0.0000001f).ok());
  const std::vector<ServiceCall> pic = standin.calls_of("API_ProfilePicEdit");
  const std::vector<ServiceCall> banner = standin.calls_of("API_ProfileBannerEdit");
  ASSERT_EQ(pic.size(), 1u);
  ASSERT_EQ(banner.size(), 1u);
  EXPECT_TRUE(pic[0].request->p3.empty());
  EXPECT_EQ(banner[0].request->p3, (std::vector<std::string>{"0.25", "0.0000001"}));
  const std::vector<RecordedRequest> sent = taken_puts();
  // The first upload has finished before the second begins, so the PUTs can be told apart by their
  // position.
  ASSERT_EQ(sent.size(), 2u);
  for (const RecordedRequest& r : sent) {
    EXPECT_EQ(r.method, "PUT");
    // The signature must survive the parsing and writing back of the address, or the media host
    // could not check it.
    EXPECT_EQ(r.query, "sig=s3cr3t&exp=1");
    EXPECT_EQ(r.header_values("Content-Type"), std::vector<std::string>{"application/octet-stream"});
    // No credentials of the session travel to the media host.
    EXPECT_FALSE(r.has_header("Authorization"));
    EXPECT_EQ(r.body.find("tok"), std::string::npos);
  }
  EXPECT_EQ(sent[0].body, std::string("\xFF\xD8\xFF\xD9"));
  EXPECT_EQ(sent[1].body, std::string("\x01\x02\x03"));
}

// Goes through the failures in both steps with the full error text of each, and counts the PUTs to
// show that a refused address or an empty picture sends nothing.
TEST_F(ProfileUpload, EveryFailureNamesItsCause) {
  const std::string base = standin.base_url();
  struct Case {
    const char* name;
    std::optional<ServiceReply> reply;  // none: the route's signed address
    unsigned put_status;
    std::vector<std::uint8_t> bytes;
    // Empty for the row that is expected to succeed.
    std::string text;  // the whole error text
    bool sends_put;
  };
  const std::vector<std::uint8_t> jpeg{0xFF, 0xD8};
  const auto signed_reply = [](std::vector<std::string> p3) {
    return ServiceReply::success("API_ProfileBannerEdit", std::move(p3));
  };
  // In the user-info row the scheme is https, so the credentials are the sole reason for the
  // refusal, and the error shows the address without them. The last row answers a banner request
  // with a picture's success, which must fail on the operation's name before its address is looked
  // at.
  const std::vector<Case> cases = {
      {"204 succeeds", std::nullopt, 204, jpeg, "", true},
      {"300", std::nullopt, 300, jpeg, "API_ProfileBannerEdit upload failed: media PUT returned HTTP 300", true},
      {"500", std::nullopt, 500, jpeg, "API_ProfileBannerEdit upload failed: media PUT returned HTTP 500", true},
      {"empty bytes", std::nullopt, 200, {}, "API_ProfileBannerEdit upload failed: media bytes empty", false},
      {"p3 empty", signed_reply({}), 200, jpeg, "API_ProfileBannerEdit upload failed: signed upload URL missing", false},
      {"blank address", signed_reply({" \t "}), 200, jpeg,
       "API_ProfileBannerEdit upload failed: signed upload URL missing", false},
      {"plain http elsewhere", signed_reply({"http://media.example/up?sig=x"}), 200, jpeg,
       "API_ProfileBannerEdit upload failed: signed upload URL not allowed: http://media.example/up", false},
      {"user-info", signed_reply({"https://u:pw@media.example/up"}), 200, jpeg,
       "API_ProfileBannerEdit upload failed: signed upload URL not allowed: https://media.example/up", false},
      {"a success of another operation", ServiceReply::success("API_ProfilePicEdit", {"x"}), 200, jpeg,
       "API_ProfileBannerEdit failed: Profile request failed.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a queued reply the fixture's handler answers with the address of the route.
    if (c.reply) standin.push_reply("API_ProfileBannerEdit", *c.reply);
    // Set for every row, so that the 500 of one does not carry over into the next.
    put_status = c.put_status;
    daxo::Status done = upload(true, c.bytes);
    if (c.text.empty()) {
      EXPECT_TRUE(done.ok()) << done.error().to_string();
    } else {
      ASSERT_FALSE(done.ok());
      EXPECT_EQ(done.error().to_string(), c.text);
      // The signature never reaches an error text.
      EXPECT_EQ(done.error().to_string().find("sig="), std::string::npos);
    }
    // Taking the list also clears it, which makes the count belong to this row alone.
    EXPECT_EQ(taken_puts().size(), c.sends_put ? 1u : 0u);
  }
  // An address that does not parse: shown only as far as it splits safely.
  standin.push_reply("API_ProfilePicEdit", ServiceReply::success("API_ProfilePicEdit", {"not a url?sig=x"}));
  // The context and its cause are checked separately here: the outer message names the operation
  // and source() holds the reason. The cause must not quote the text, as it contains "sig=x".
  daxo::Status bad = upload(false);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(std::string(bad.error().message()), "API_ProfilePicEdit upload failed");
  ASSERT_NE(bad.error().source(), nullptr);
  EXPECT_EQ(std::string(bad.error().source()->message()), "invalid signed upload URL: [address not shown]");
  // A refusal by the service: its code's text.
  standin.push_reply("API_ProfilePicEdit", ServiceReply::fail("API_ProfilePicEdit", "000000"));
  daxo::Status refused = upload(false);
  ASSERT_FALSE(refused.ok());
  // A match at position 0 means the text starts with this prefix; what follows comes from the
  // reply's code.
  EXPECT_EQ(refused.error().to_string().rfind("API_ProfilePicEdit failed: ", 0), 0u) << refused.error().to_string();
  // Neither the unusable address nor the refusal may lead to a PUT.
  EXPECT_TRUE(taken_puts().empty());
}

}  // namespace
}  // namespace daxo_app_shared::user_profile
