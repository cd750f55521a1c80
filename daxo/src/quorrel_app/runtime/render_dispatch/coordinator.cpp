#include "quorrel_app/runtime/render_dispatch/coordinator.hpp"

#include <algorithm>
#include <limits>

#include "quorrel_base/abort.hpp"

namespace daxo::quorrel_app::runtime::render_dispatch {

std::string FrameId::to_string() const {
  return "FrameId { surface: " + std::to_string(surface) + ", viewport: " + std::to_string(viewport) +
         ", sequence: " + std::to_string(sequence) + " }";
}

void coordinator_add_demand(FrameCoordinator& c) {
  if (c.demand_requested == std::numeric_limits<std::uint64_t>::max()) abort_with("frame demand exhausted");
  ++c.demand_requested;
}

void coordinator_sync(FrameCoordinator& c, std::uint64_t surface, std::uint64_t viewport,
                      SurfaceReadiness readiness) {
  if (surface < c.surface_generation) abort_with("assertion failed: surface >= self.surface");
  if (surface == c.surface_generation && viewport < c.viewport_generation)
    abort_with("assertion failed: surface != self.surface || viewport >= self.viewport");
  const bool became_ready = !c.readiness.ready() && readiness.ready();
  const bool surface_changed = surface != c.surface_generation;
  if (surface_changed) c.last_request_sequence = 0;
  const bool changed = surface_changed || viewport != c.viewport_generation;
  if (changed) {
    c.last_worked.reset();
    c.in_flight.clear();
  }
  c.surface_generation = surface;
  c.viewport_generation = viewport;
  c.readiness = readiness;
  if (changed || became_ready) coordinator_add_demand(c);
}

std::optional<FrameTicket> coordinator_issue_ticket(FrameCoordinator& c, const RedrawRequest& request) {
  if (request.surface_generation != c.surface_generation || request.sequence <= c.last_request_sequence)
    return std::nullopt;
  c.last_request_sequence = request.sequence;
  if (!c.readiness.ready() || !c.has_unserved_demand() || c.in_flight.size() >= 2) return std::nullopt;
  if (c.last_issued_sequence == std::numeric_limits<std::uint64_t>::max()) abort_with("frame sequence exhausted");
  ++c.last_issued_sequence;
  FrameTicket ticket;
  ticket.id = {c.surface_generation, c.viewport_generation, c.last_issued_sequence};
  ticket.demand_mark = c.demand_requested;
  ticket.start = request.instant;
  return ticket;
}

void coordinator_record_handed(FrameCoordinator& c, const FrameTicket& ticket) {
  if (ticket.id.surface != c.surface_generation || ticket.id.viewport != c.viewport_generation) return;
  if (ticket.id.sequence <= c.last_handed_sequence) return;
  c.last_handed_sequence = ticket.id.sequence;
  c.in_flight.push_back(ticket.id.sequence);
  c.demand_served = std::max(c.demand_served, ticket.demand_mark);
}

void coordinator_retire(FrameCoordinator& c, const std::optional<FrameId>& worked) {
  if (!worked || worked->surface != c.surface_generation || worked->viewport != c.viewport_generation) return;
  if (c.last_worked && worked->sequence <= c.last_worked->sequence) return;
  c.last_worked = worked;
  std::erase_if(c.in_flight, [&](std::uint64_t s) { return s <= worked->sequence; });
}

}  // namespace daxo::quorrel_app::runtime::render_dispatch
