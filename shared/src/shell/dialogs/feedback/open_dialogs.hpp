// Which accounts have a dialog of one kind open: a dialog holds its marker
// for as long as it lives, so a closed dialog counts no more without being
// told to.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace daxo_app_shared::shell::feedback {

class OpenDialogs {
 public:
  using Marker = std::shared_ptr<const int>;
  // A new marker for the account; the account counts as open while it lives.
  Marker open(const std::string& account) {
    std::lock_guard g(lock_);
    Marker m = std::make_shared<const int>(0);
    open_[account] = m;
    return m;
  }
  bool is_open(const std::string& account) const {
    std::lock_guard g(lock_);
    auto it = open_.find(account);
    return it != open_.end() && !it->second.expired();
  }

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::weak_ptr<const int>> open_;
};

}  // namespace daxo_app_shared::shell::feedback
