// Thread names. Linux keeps at most 15 bytes of a thread's name, so the kernel
// sees a truncated name ("daxo-runtime-worker" becomes "daxo-runtime-wo");
// logs use the full name kept here.
#pragma once

#include <string>

namespace daxo {

void set_current_thread_name(const std::string& name);
// The full name given to set_current_thread_name, else the kernel's name.
std::string current_thread_name();
// The name as the kernel stores it: at most 15 bytes, cut on a UTF-8 boundary.
std::string kernel_thread_name(const std::string& name);

}  // namespace daxo
