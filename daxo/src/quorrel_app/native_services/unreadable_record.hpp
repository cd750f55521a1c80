// The program's one rule for a stored record that can no longer be read (it
// does not parse, names another owner, or fails its checks): it must not lock
// its feature out for good, and it must not be lost either. Its text is kept
// under a side key and the record itself is removed, so the next write starts
// afresh while the old content can still be looked at.
#pragma once

#include <string>
#include <string_view>

#include "quorrel_app/native_services/secure_storage.hpp"
#include "quorrel_base/error.hpp"

namespace daxo::quorrel_app::native_services {

// The side key of a record: its key followed by ".unreadable".
std::string unreadable_record_key(std::string_view key);

// Copies `text` unchanged to the side key (replacing an earlier copy), then
// removes `key`, and logs once that it did so (never the content). When the
// side write fails nothing is removed and that error is returned; a failing
// removal is returned too (the copy then exists beside the record).
daxo::Status set_aside_unreadable_record(SecureStorage& storage, std::string_view key, std::string_view text);

}  // namespace daxo::quorrel_app::native_services
