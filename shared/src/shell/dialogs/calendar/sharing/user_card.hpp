// The user card: the row template that shows one person (picture, name,
// subtitle, and a trailing text or a "more" button). The contact picker and
// the sharing dialog's Share list mount one per mounted row.
//
// The card's picture lives in a picture slot shared with one background
// download: the card asks for its picture when it is built, the download
// stores the bytes into the slot only while the slot still holds the same
// request under the same version, and `user_card_avatar_sync` (run by the
// card's owner once per frame) carries a newly stored picture into the
// image box, decoding only when the slot's version moved.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "media_cdn/media_cdn_download.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_controller/controller.hpp"

namespace daxo_app_shared::shell::sharing {

namespace qc = daxo::quorrel_controller;

struct UserCard {
  std::string name;
  std::string subtitle;
  // Shown in a 78-wide box when not blank (and no marker is asked for).
  std::string trailing;
  std::optional<MediaCdnRequest> picture_request;
  // A picture at hand (encoded); when present no download is made.
  PictureBytes picture;
  // The trailing box holds a "more" button instead of `trailing`.
  bool menu_marker = false;
  bool compact = false;
  // A row of a list that draws its own frame: as high as its row, square,
  // no frame of its own, and one line along its top when a row lies above
  // it (so two rows are parted by a single line).
  bool list_row = false;
  bool line_above = false;
};

// Shared between the card (UI thread) and its download; `version` moves
// (saturating) at every change of the request or the picture.
struct UserCardPictureSlot {
  mutable std::mutex lock;
  std::optional<MediaCdnRequest> request;
  PictureBytes picture;
  std::uint64_t version = 0;
  bool loading = false;
};
using UserCardPictureSlotHandle = std::shared_ptr<UserCardPictureSlot>;

// What the card's owner keeps to refresh its picture. UI thread only.
struct UserCardBinding {
  qc::WidgetId image_box = 0;
  UserCardPictureSlotHandle slot;
  std::uint64_t applied_version = 0;
};

enum class UserCardTrailing : std::uint8_t { None, Text, Marker };

struct UserCardWidgets {
  qc::WidgetId card = 0;
  qc::WidgetId row = 0;
  qc::WidgetId avatar = 0;
  qc::WidgetId image_box = 0;
  qc::WidgetId texts = 0;
  qc::WidgetId name = 0;
  qc::WidgetId subtitle = 0;
  qc::WidgetId trailing_box = 0;
  // The trailing text or the "more" button; 0 when there is no box.
  qc::WidgetId trailing_content = 0;
  UserCardBinding binding;
  bool compact = false;
  UserCardTrailing trailing = UserCardTrailing::None;
};

struct UserCardMeasures {
  float height;
  float inset;
  float gap;
  float avatar;
};
UserCardMeasures user_card_measures(bool compact);
// What a card without a picture shows in its place: the first character
// (grapheme) of the name's first word and of its last word ("Anna Berg" →
// "AB", "Ben" → "B", "李 小龙" → "李小"); empty for a blank name.
std::string user_card_initials(std::string_view name);
inline constexpr float kUserCardMarkerWidth = 30.0f;
inline constexpr float kUserCardTrailingWidth = 78.0f;
// Pictures are decoded to at most this many pixels on their long side.
inline constexpr std::uint32_t kUserCardPictureBound = 160;

// Mounts the card under `parent`, sets its picture slot up (a download
// starts for a request with a non-blank URL when no picture is at hand) and
// refreshes it once. UI thread only.
UserCardWidgets user_card_build(qc::Controller& c, qc::WidgetId parent, const qc::LayoutRect& frame, UserCard card);

// The download: stores its outcome (none when it failed), clears loading
// and moves the version, only while the slot still has this version and
// exactly this request (URL, token and header name byte for byte); wakes
// the UI either way.
daxo::async::Task<void> user_card_picture_task(MediaCdnRequest request, UserCardPictureSlotHandle slot,
                                               std::uint64_t version);

// The per-frame refresh: on a new slot version, decodes the picture (none
// when absent or undecodable) into the image box, mirrors `loading` as the
// box's busy state, invalidates it when something changed, and records the
// version (also when the box is gone).
void user_card_avatar_sync(UserCardBinding& binding, qc::Controller& c);

}  // namespace daxo_app_shared::shell::sharing
