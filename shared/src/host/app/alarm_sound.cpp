#include "host/app/alarm_sound.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

extern char** environ;

namespace daxo_app_shared::host {

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>((v >> shift) & 0xFF));
}

void put_text(std::vector<std::uint8_t>& out, const char (&text)[5]) { out.insert(out.end(), text, text + 4); }

// Closes a descriptor once, on every path.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// SIGPIPE held back on this thread while it lives: a player that exits
// unread gives EPIPE, and a signal raised meanwhile is taken before the
// mask is restored, so the program never sees it.
class SigpipeHold {
 public:
  SigpipeHold() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_);
  }
  ~SigpipeHold() {
    sigset_t pending;
    sigemptyset(&pending);
    // Only a signal raised here is taken: one already pending before the
    // hold was blocked by the caller's own mask.
    if (!sigismember(&old_, SIGPIPE)) {
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_set_, nullptr, &zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;

 private:
  sigset_t pipe_set_;
  sigset_t old_;
};

// Starts the player with stdin from `input` and output to /dev/null; -1
// when it cannot be started.
pid_t spawn_player(const std::string& player, int input) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  // The child gets SIGPIPE's default action and an empty signal mask.
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  bool ready = posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO) == 0 &&
               posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
               posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO) == 0 &&
               posix_spawnattr_setsigdefault(&attr, &defaults) == 0 &&
               posix_spawnattr_setsigmask(&attr, &empty) == 0 &&
               posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
  pid_t pid = -1;
  if (ready) {
    std::string quiet = "-q", from_stdin = "-";
    char* argv[] = {const_cast<char*>(player.c_str()), quiet.data(), from_stdin.data(), nullptr};
    if (posix_spawnp(&pid, player.c_str(), &actions, &attr, argv, environ) != 0) pid = -1;
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void write_all(int fd, const std::vector<std::uint8_t>& stream) {
  std::size_t offset = 0;
  while (offset < stream.size()) {
    const ssize_t n = ::write(fd, stream.data() + offset, stream.size() - offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the player is gone, or took nothing
    offset += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::int16_t alarm_sample(std::uint32_t index) {
  const std::uint32_t a = index % kAlarmPeriod;
  if (a > kAlarmBeepLast) return 0;
  const std::uint32_t edge = std::min({a, kAlarmBeepLast - a, kAlarmFade});
  const float envelope = static_cast<float>(edge) / static_cast<float>(kAlarmFade);
  const float phase = static_cast<float>(a) * 5529.2031f / static_cast<float>(kAlarmSampleRate);
  const float x = std::clamp(std::sin(phase) * envelope * 8192.0f, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(x);
}

std::vector<std::uint8_t> alarm_wav_stream() {
  std::vector<std::uint8_t> out;
  out.reserve(kAlarmStreamBytes);
  const std::uint32_t data_bytes = 2 * kAlarmSampleCount;
  put_text(out, "RIFF");
  put32(out, static_cast<std::uint32_t>(kAlarmStreamBytes - 8));
  put_text(out, "WAVE");
  put_text(out, "fmt ");
  put32(out, 16);
  put16(out, 1);  // PCM
  put16(out, 1);  // mono
  put32(out, kAlarmSampleRate);
  put32(out, kAlarmSampleRate * 2);
  put16(out, 2);
  put16(out, 16);
  put_text(out, "data");
  put32(out, data_bytes);
  for (std::uint32_t i = 0; i < kAlarmSampleCount; ++i) put16(out, static_cast<std::uint16_t>(alarm_sample(i)));
  return out;
}

void play_through(const std::string& player, const std::vector<std::uint8_t>& stream) {
  int fds[2];
  // Close-on-exec: a child another thread forks meanwhile must not keep the
  // write end, or the player would never see the end of the stream.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  Fd read_end(fds[0]), write_end(fds[1]);
  const pid_t pid = spawn_player(player, read_end.get());
  read_end.reset();
  if (pid < 0) return;
  {
    SigpipeHold hold;
    write_all(write_end.get(), stream);
    write_end.reset();
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void play_alarm_sound() { play_through("aplay", alarm_wav_stream()); }

}  // namespace daxo_app_shared::host
