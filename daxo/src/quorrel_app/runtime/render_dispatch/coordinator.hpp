// Frame identity and the frame coordinator of one window's executor.
//
// Every frame is named by a `FrameId`: the surface generation, the viewport
// generation and a sequence number. A generation changes whenever earlier
// work can no longer be shown correctly (a new surface, a new size, a
// visibility change), so a frame or completion whose generations differ
// from the current ones is stale and dropped. The coordinator keeps the
// generations the renderer may work on, counts frame demand, hands out
// sequence numbers and tracks the frames still in flight (at most two).
//
// Everything here runs on the UI thread. The viewport generation is also
// published to a shared atomic cell that the renderer side reads to abandon
// work for an older viewport.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "quorrel_controller/types.hpp"

namespace daxo::quorrel_app::runtime::render_dispatch {

using Instant = daxo::quorrel_controller::Instant;

struct FrameId {
  std::uint64_t surface = 0;
  std::uint64_t viewport = 0;
  std::uint64_t sequence = 0;
  bool operator==(const FrameId&) const = default;
  // "FrameId { surface: 2, viewport: 5, sequence: 40 }"
  std::string to_string() const;
};

struct SurfaceReadiness {
  bool visible = false;
  bool has_size = false;
  bool ready() const { return visible && has_size; }
  bool operator==(const SurfaceReadiness&) const = default;
};

// A redraw the pacing allowed and asked the window for, not yet consumed by
// a frame start.
struct RedrawRequest {
  std::uint64_t surface_generation = 0;
  std::uint64_t sequence = 0;
  Instant instant;
};

// The frame about to run: its id, the demand it covers and its start.
struct FrameTicket {
  FrameId id;
  std::uint64_t demand_mark = 0;
  Instant start;
};

struct FrameCoordinator {
  std::optional<FrameId> last_worked;
  std::deque<std::uint64_t> in_flight;  // oldest first
  std::uint64_t surface_generation = 0;  // 0: the first sync counts as a change
  std::uint64_t viewport_generation = 0;
  std::uint64_t demand_requested = 0;
  std::uint64_t demand_served = 0;
  std::uint64_t last_handed_sequence = 0;
  std::uint64_t last_issued_sequence = 0;
  std::uint64_t last_request_sequence = 0;
  SurfaceReadiness readiness;  // all false until the first sync

  bool has_unserved_demand() const { return demand_requested > demand_served; }
};

// The viewport generation as the renderer side reads it.
using ViewportCell = std::shared_ptr<std::atomic<std::uint64_t>>;

// Adds one unit of frame demand; past the 64-bit maximum the program stops
// with "frame demand exhausted".
void coordinator_add_demand(FrameCoordinator& c);

// Takes the executor's current generations and readiness. Generations never
// go back (the program stops otherwise). A changed generation forgets the
// frames in flight and the last worked frame and adds one unit of demand;
// unchanged ones add demand only when the window just became ready. A new
// surface generation also forgets the last consumed redraw request.
void coordinator_sync(FrameCoordinator& c, std::uint64_t surface, std::uint64_t viewport,
                      SurfaceReadiness readiness);

// Turns a consumed redraw request into a ticket, or nothing: a request of
// another surface generation or one already consumed issues nothing, nor
// does a window that is not ready, has no unserved demand or has two frames
// in flight.
std::optional<FrameTicket> coordinator_issue_ticket(FrameCoordinator& c, const RedrawRequest& request);

// Records the ticket's frame as handed to the renderer (accepted by the
// mailbox or run inline): it becomes in flight and serves its demand.
// A ticket of older generations, or one already handed, changes nothing.
void coordinator_record_handed(FrameCoordinator& c, const FrameTicket& ticket);

// Retires the frames up to `worked` (the renderer's newest worked frame) when
// it belongs to the current generations and is newer than the last one.
void coordinator_retire(FrameCoordinator& c, const std::optional<FrameId>& worked);

}  // namespace daxo::quorrel_app::runtime::render_dispatch
