#include "quorrel_app/native_services/unreadable_record.hpp"

#include "quorrel_base/log.hpp"

namespace daxo::quorrel_app::native_services {

std::string unreadable_record_key(std::string_view key) {
  std::string out(key);
  out += ".unreadable";
  return out;
}

daxo::Status set_aside_unreadable_record(SecureStorage& storage, std::string_view key, std::string_view text) {
  const std::string side = unreadable_record_key(key);
  if (auto written = storage.write(side, text); !written) return written;
  if (auto removed = storage.remove(key); !removed) return removed;
  DAXO_LOG(Warn, "daxo::native_services::secure_storage",
           "an unreadable stored record was set aside (" + std::to_string(text.size()) + " bytes)");
  return daxo::ok_status();
}

}  // namespace daxo::quorrel_app::native_services
