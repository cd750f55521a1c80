#include "standin/ended_process.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace daxo::standin {

pid_t ended_process_id() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) {
    std::fputs("ended_process_id: the child process could not be started or reaped\n", stderr);
    std::abort();
  }
  return child;
}

}  // namespace daxo::standin
