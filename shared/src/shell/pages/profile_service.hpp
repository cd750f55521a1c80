// The profile pages' service over the host's page states: the snapshots the
// own and the peer profile sections show, their busy flags and the edits of
// the own page's fields. Each call takes one lock at a time (a page state or
// a task slot) for the copy only; decoded images are shared, never copied.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "host/app/profile_pages.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "shell/pages/profile_section.hpp"

namespace daxo_app_shared::shell {

// The own page's snapshot: the fields, the shown profile's images and
// anchors (as stored: the section clamps them), the status in the current
// language when it is one of the page's own texts, the update marks and the
// save state.
ProfileSnapshot profile_page_snapshot(const host::ProfilePages& pages);
// The peer page's: its texts counted from 1 are the target's user key
// (first), the target's display name (second) and the record's display name
// (seventh), so the title falls back in that order.
PeerProfileSnapshot peer_profile_snapshot(const host::ProfilePages& pages);

// The overlay runtime the page's dialogs open in (none before the view
// exists: a message is then not shown).
using ProfileOverlays = std::function<std::optional<daxo::quorrel_overlay::runtime::OverlayHandles>()>;

// The service the sections read. "Save Profile", "Reload profile" and the
// images' delete actions run the page's own actions; picking and cropping a
// picture is not offered yet: that call does nothing.
std::shared_ptr<ProfileService> make_profile_service(host::ProfilePages pages, ProfileOverlays overlays = {});

}  // namespace daxo_app_shared::shell
