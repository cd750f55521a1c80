// The alarm tone: its stream against a double-precision reference and
// Python's wave reader, and the playback through capture, missing, early
// exiting and the system players, with no child or descriptor left behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/app/alarm_sound.hpp"

namespace daxo_app_shared::host {
namespace {

namespace fs = std::filesystem;

// The count includes ".", ".." and the descriptor opendir itself holds, so only the difference
// between two calls means anything.
int open_descriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir)) ++count;
    ::closedir(dir);
  }
  return count;
}

// No child of this process is left unreaped.
bool no_child_left() {
  int status = 0;
  // With WNOHANG, waitpid gives 0 while a child still runs and a pid for one that has exited,
  // which this call then reaps; only ECHILD proves there are none.
  return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

class AlarmPlayer : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/alarm-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path script(const std::string& name, const std::string& body) {
    const fs::path p = dir / name;
    // The temporary stream is flushed and closed at the end of this statement; a script still open
    // for writing could fail to execute with ETXTBSY.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  static std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST(AlarmTone, StreamMatchesTheReference) {
  const std::vector<std::uint8_t> stream = alarm_wav_stream();
  // 44 header bytes plus 2 * 17'199 sample bytes; the RIFF size below leaves out its first 8
  // bytes, giving 34'434.
  ASSERT_EQ(stream.size(), 34'442u);
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(stream[at]) | std::uint32_t(stream[at + 1]) << 8 | std::uint32_t(stream[at + 2]) << 16 |
           std::uint32_t(stream[at + 3]) << 24;
  };
  auto u16 = [&](std::size_t at) { return std::uint16_t(stream[at] | stream[at + 1] << 8); };
  auto text = [&](std::size_t at) { return std::string(stream.begin() + at, stream.begin() + at + 4); };
  EXPECT_EQ(text(0), "RIFF");
  EXPECT_EQ(u32(4), 34'434u);
  EXPECT_EQ(text(8), "WAVE");
  EXPECT_EQ(text(12), "fmt ");
  EXPECT_EQ(u32(16), 16u);
  EXPECT_EQ(u16(20), 1u);
  EXPECT_EQ(u16(22), 1u);
  EXPECT_EQ(u32(24), 22'050u);
  EXPECT_EQ(u32(28), 44'100u);
  EXPECT_EQ(u16(32), 2u);
  EXPECT_EQ(u16(34), 16u);
  EXPECT_EQ(text(36), "data");
  EXPECT_EQ(u32(40), 34'398u);

  int worst = 0;
  for (std::uint32_t i = 0; i < kAlarmSampleCount; ++i) {
    const auto sample = static_cast<std::int16_t>(u16(44 + 2 * i));
    ASSERT_EQ(sample, alarm_sample(i));
    // Period and beep end are literals here, so a changed constant in the header fails the
    // comparison instead of moving the reference along.
    const std::uint32_t a = i % 6'615;
    double reference = 0;
    if (a <= 3'968) {
      // The nearer edge sets the gain: a = 110 and a = 3'858 both give 110 / 220 = 0.5, and a =
      // 3'968 gives 0.
      const double envelope = std::min<double>({double(a), 3'968.0 - a, 220.0}) / 220.0;
      reference = std::trunc(std::sin(a * 2 * M_PI * 880 / 22'050) * envelope * 8'192);
    }
    // Truncation can turn a tiny rounding difference into a whole step, hence a bound of 1 and not
    // equality.
    worst = std::max(worst, std::abs(sample - static_cast<int>(reference)));
  }
  EXPECT_LE(worst, 1) << "single precision stays within one step of the reference";
  // The listed samples: silent edges, full envelope at 220, a silent gap,
  // and the second beep starting over at phase 0.
  EXPECT_EQ(alarm_sample(0), 0);
  EXPECT_EQ(alarm_sample(220), static_cast<std::int16_t>(std::sin(220 * 5529.2031f / 22050.0f) * 8192.0f));
  EXPECT_NE(alarm_sample(220), 0);
  for (std::uint32_t i = 3'969; i < 6'615; ++i) ASSERT_EQ(alarm_sample(i), 0) << i;
  EXPECT_EQ(alarm_sample(6'615), 0);
  EXPECT_EQ(alarm_sample(6'615 + 220), alarm_sample(220));
  // 17'198 - 2 * 6'615 = 3'968, so the stream stops on the third beep's last sample, with no gap
  // after it.
  EXPECT_EQ(alarm_sample(kAlarmSampleCount - 1), alarm_sample(3'968)) << "the stream ends with the last beep";
}

TEST_F(AlarmPlayer, CapturePlayerGetsExactlyTheStream) {
  const fs::path out = dir / "captured.wav";
  const fs::path args = dir / "args";
  // The script records its arguments one per line, then cat copies standard input until end of
  // file, so it finishes only once the write end is closed.
  const fs::path player = script("capture", "printf '%s\\n' \"$@\" > '" + args.string() + "'\ncat > '" + out.string() + "'");
  const int before = open_descriptors();
  const std::vector<std::uint8_t> stream = alarm_wav_stream();
  play_through(player.string(), stream);
  // play_through has waited for the script to exit, so both files are complete here.
  EXPECT_EQ(read_file(out), std::string(stream.begin(), stream.end()));
  EXPECT_EQ(read_file(args), "-q\n-\n");
  EXPECT_EQ(open_descriptors(), before);
  // Checked before popen below, which starts a child of its own that pclose later reaps.
  EXPECT_TRUE(no_child_left());

  // Python's reader agrees on the format.
  const std::string command = "python3 -c \"import wave; w = wave.open('" + out.string() +
                              "'); print(w.getnchannels(), w.getsampwidth() * 8, w.getframerate(), w.getnframes())\"";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_STREQ(line, "1 16 22050 17199\n");
}

TEST_F(AlarmPlayer, MissingOrEarlyExitingPlayersEndQuietly) {
  const int before = open_descriptors();
  // A name with a slash is used as a path, while the bare name on the next line goes through the
  // PATH search.
  play_through((dir / "no-such-player").string(), alarm_wav_stream());
  play_through("tovra-no-such-player-on-path", alarm_wav_stream());
  // A player that exits unread, with more than a pipe holds: the write
  // fails with EPIPE, and no SIGPIPE reaches this process.
  const fs::path quitter = script("quitter", "exec 0<&-\nexit 3");
  // 4 << 20 is 4 MiB; the 34'442-byte tone could fit in a default Linux pipe and be written
  // without an error. Reaching the next line is part of the test, since SIGPIPE's default action
  // would end the process.
  play_through(quitter.string(), std::vector<std::uint8_t>(4 << 20, 0x55));
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_TRUE(no_child_left());
}

TEST_F(AlarmPlayer, SystemPlayerWithoutSoundCardReturns) {
  if (::system("command -v aplay >/dev/null 2>&1") != 0) GTEST_SKIP() << "aplay (alsa-utils) is not installed";
  const int before = open_descriptors();
  // Only the return and the cleanup are checked, so the result does not depend on a sound device.
  play_alarm_sound();
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_TRUE(no_child_left());
}

}  // namespace
}  // namespace daxo_app_shared::host
