// The notification service on the services stand-in ("/api", operation in
// `req`): per session key a store of notifications (code, payload, read
// flag, status), listed newest first in pages behind opaque cursors, with the
// tab and counts filters, mark read and unread (`changed` counts the flags
// that moved), soft delete and restore, the two bulk operations and the push
// unregistration. Every request must carry exactly one
// "Authorization: VessaSession <key>" header naming a known key, else 401.
// Scripted replies, held replies, statuses and drops come from the
// `ServicesStandIn` underneath (`push_reply`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "standin/services/services_standin.hpp"

namespace daxo::standin {

struct VessaNotification {
  std::string id;
  std::string api_code;
  std::int64_t occurred_at = 0;
  std::string actor_user_id;
  std::string subject_id;
  // The payload's JSON text as it is sent ("null" when empty).
  std::string payload_json;
  bool read = false;
  std::string status = "active";
  friend bool operator==(const VessaNotification&, const VessaNotification&) = default;
};

class VessaStandIn {
 public:
  explicit VessaStandIn(ServicesStandIn& services);

  // A key the service accepts, with an empty store unless it has one.
  void add_key(const std::string& key);
  void add(const std::string& key, VessaNotification notification);
  // Empties the store of `key` (the key stays accepted).
  void clear(const std::string& key);
  std::vector<VessaNotification> notifications(const std::string& key) const;
  // Number of push unregistrations accepted per key.
  std::size_t unregistrations(const std::string& key) const;

  static constexpr std::size_t kPageSize = 15;

 private:
  struct Store {
    std::vector<VessaNotification> items;
    std::size_t unregistrations = 0;
  };
  void install(ServicesStandIn& services);

  mutable std::mutex lock_;
  std::map<std::string, Store> stores_;
};

}  // namespace daxo::standin
