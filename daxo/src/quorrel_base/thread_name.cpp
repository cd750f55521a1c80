/*
 * Keeps each thread's full name in thread-local storage and gives the kernel a shortened copy,
 * which is read back only when no name was stored.
 */
#include "quorrel_base/thread_name.hpp"

#include <pthread.h>

namespace daxo {

namespace {
thread_local std::string t_name;
}

std::string kernel_thread_name(const std::string& name) {
  if (name.size() <= 15) return name;
  // Linux allows 15 bytes plus the terminator. If the first dropped byte continues a UTF-8
  // character, the cut moves back to that character's start.
  std::size_t cut = 15;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

void set_current_thread_name(const std::string& name) {
  t_name = name;
  pthread_setname_np(pthread_self(), kernel_thread_name(name).c_str());
}

std::string current_thread_name() {
  if (!t_name.empty()) return t_name;
  char buf[16] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) == 0) return buf;
  return "?";
}

}  // namespace daxo
