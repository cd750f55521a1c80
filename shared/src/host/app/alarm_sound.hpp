// The alarm tone of a due reminder: three 880 Hz beeps synthesised as a
// 16-bit mono WAV stream in memory and fed to the system's audio player on
// its standard input. A missing or failing player is silence, never an error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace daxo_app_shared::host {

inline constexpr std::uint32_t kAlarmSampleRate = 22'050;
inline constexpr std::uint32_t kAlarmSampleCount = 17'199;
inline constexpr std::uint32_t kAlarmPeriod = 6'615;      // 0.3 s
inline constexpr std::uint32_t kAlarmBeepLast = 3'968;    // last sample of a beep in its period
inline constexpr std::uint32_t kAlarmFade = 220;          // 10 ms at both ends of a beep
inline constexpr std::size_t kAlarmStreamBytes = 44 + 2 * kAlarmSampleCount;

// Sample `index` of the tone (single-precision synthesis, truncated).
std::int16_t alarm_sample(std::uint32_t index);
// The whole stream: RIFF header and samples, little-endian.
std::vector<std::uint8_t> alarm_wav_stream();

// Runs `player` (looked up on the path unless it holds a slash) with "-q"
// and "-", writes `stream` to its standard input and waits for it to exit.
// Its output is discarded; every failure ends quietly.
void play_through(const std::string& player, const std::vector<std::uint8_t>& stream);

// The program's alarm: the tone through "aplay". Blocks until the player
// exits, so it runs on a thread of its own.
void play_alarm_sound();

}  // namespace daxo_app_shared::host
