/*
 * Runs the player in a child process and passes its reads back to the suite. PlayerCommand gives
 * the command line, RunPlayerIfAsked parses it in the child, and Play plays the file while reading
 * Position each millisecond. At the end, Play writes the reads to the log as raw PositionRead
 * records, and ReadPlayerLog reads them back the same way, so both sides need the same record
 * layout.
 */
#include "audioserver/Player.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "audioserver/Recording.h"
#include "platform/backend/PulseAudioDevice.h"
#include "platform/dsound/SoundMixer.h"
#include "platform/mci/MPlayer.h"
#include "platform/rtl/SysUtils.h"

namespace audioserver {

std::vector<std::string> PlayerCommand(const PlayPlan& plan) {
  char self[4096];
  // readlink does not end the name with a zero, so one is put after the bytes read; on failure the
  // name is empty.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  self[n > 0 ? n : 0] = 0;
  return {self,
          "--play",
          plan.file,
          std::to_string(plan.seconds),
          std::to_string(plan.pauseAt),
          std::to_string(plan.pauseFor),
          plan.log};
}

namespace {

int Play(const PlayPlan& plan) {
  std::vector<PositionRead> reads;
  // About 1,000 reads a second and a margin, so appending in the loop seldom grows the vector.
  reads.reserve(static_cast<std::size_t>(plan.seconds * 1100) + 10000);
  try {
    TMediaPlayer player(nullptr);
    player.FileName = plan.file;
    player.Open();
    player.SetTimeFormat(tfSamples);
    player.Play();
    // The device is open once the music plays.
    const auto device = dsound::SoundMixer::Instance().Device();
    // Null where the device is not PulseAudio's, and then every read's underruns are -1.
    const auto* pulse = dynamic_cast<const backend::PulseAudioDevice*>(device.get());
    const auto underruns = [&] { return pulse ? pulse->Underruns() : -1; };
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    const auto seconds = [&] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    bool paused = false, pausedOnce = false;
    while (seconds() < plan.seconds) {
      next += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(next);
      // The read is stamped halfway between the clock readings on either side of it.
      const std::int64_t before = SteadyNs();
      const std::int64_t frame = player.Position();
      const std::int64_t after = SteadyNs();
      const auto mode = static_cast<std::int32_t>(player.Mode());
      reads.push_back({(before + after) / 2, frame, mode,
                       static_cast<std::int32_t>((after - before) / 1000), underruns()});
      // At most one pause: pausedOnce keeps it from starting again. With pauseAt 5 and pauseFor 2,
      // the first read at 5 s or later pauses, and the first at 7 s or later calls Pause again to
      // resume.
      if (plan.pauseAt >= 0 && !pausedOnce && seconds() >= plan.pauseAt) {
        player.Pause();
        paused = pausedOnce = true;
      } else if (paused && seconds() >= plan.pauseAt + plan.pauseFor) {
        player.Pause();
        paused = false;
      } else if (mode == mpStopped && !paused) {
        // The natural end: a long run plays the music again, after a breath of silence.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        player.Play();
      }
      // A late wake-up does not make up its missed reads in a burst.
      next = std::max(next, std::chrono::steady_clock::now() - std::chrono::milliseconds(1));
    }
    // Said on standard error, where the suite can find it whatever happens to the log.
    std::fprintf(stderr, "player: the server ran out of our frames %d times while playing\n",
                 underruns());
    player.Stop();
    player.Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "player: %s\n", e.what());
    // A failure of the player writes no log at all.
    return 2;
  }
  std::ofstream out(plan.log, std::ios::binary);
  out.write(reinterpret_cast<const char*>(reads.data()),
            static_cast<std::streamsize>(reads.size() * sizeof(PositionRead)));
  // 3 where the log could not be written in full.
  return out ? 0 : 3;
}

}  // namespace

bool RunPlayerIfAsked(int argc, char** argv, int& status) {
  // False leaves the arguments to the suite: this process is not the child.
  if (argc < 2 || std::strcmp(argv[1], "--play") != 0) return false;
  // Seven in all: the program, --play and the five values of the plan.
  if (argc != 7) {
    std::fprintf(stderr, "usage: --play FILE SECONDS PAUSE_AT PAUSE_FOR LOG\n");
    status = 1;
    return true;
  }
  PlayPlan plan;
  plan.file = argv[2];
  // atof gives 0 for a value that is not a number, so a bad SECONDS plays nothing.
  plan.seconds = std::atof(argv[3]);
  plan.pauseAt = std::atof(argv[4]);
  plan.pauseFor = std::atof(argv[5]);
  plan.log = argv[6];
  status = Play(plan);
  return true;
}

std::vector<PositionRead> ReadPlayerLog(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<PositionRead> reads;
  if (!in) return reads;
  const auto size = static_cast<std::size_t>(in.tellg());
  // A trailing part record is dropped; a missing file gives no reads.
  reads.resize(size / sizeof(PositionRead));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(reads.data()),
          static_cast<std::streamsize>(reads.size() * sizeof(PositionRead)));
  return reads;
}

}  // namespace audioserver
