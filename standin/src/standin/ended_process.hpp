// The id of a process that has ended and been reaped, so no running process
// has it: for tests of what a dead writer left behind.
#pragma once

#include <sys/types.h>

namespace daxo::standin {

// Forks a child that exits at once and reaps it. A failed fork or wait stops
// the program.
pid_t ended_process_id();

}  // namespace daxo::standin
