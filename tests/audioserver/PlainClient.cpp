/*
 * Plays the file through the PulseAudio simple API to `server` for up to `seconds`, for comparison
 * with the player. After each write of a small chunk it asks the stream's latency and notes the
 * frame then being heard, stamped at the middle of the query, in the same PositionRead form as the
 * player's own reads. It returns nothing, with the reason in `why`, where the stream cannot be
 * made, and stops early at the music's end or a failed write.
 */
#include "audioserver/PlainClient.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include "audioserver/Recording.h"
#include "platform/mci/MPlayer.h"
#include "platform/mci/Mp3Decoder.h"

namespace audioserver {

std::vector<PositionRead> PlayWithPlainClient(const std::string& server, const std::string& file,
                                              double seconds, std::string& why) {
  mci::Mp3Decoder music(file);
  const pa_sample_spec spec{PA_SAMPLE_S16LE, mci::Mp3Decoder::kRate, 2};
  // The player's own request: about 35 ms queued, refilled every 10 ms.
  pa_buffer_attr attr{};
  // A field set to all ones leaves that value to the server; only the queued length and the refill
  // size are asked for.
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(35000, &spec));
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(10000, &spec));
  attr.fragsize = static_cast<std::uint32_t>(-1);
  int error = 0;
  pa_simple* s = pa_simple_new(server.c_str(), "plain client", PA_STREAM_PLAYBACK, nullptr, "music",
                               &spec, nullptr, &attr, &error);
  std::vector<PositionRead> reads;
  if (!s) {
    why = std::string("plain client: ") + pa_strerror(error);
    return reads;
  }
  // Written 44 frames at a time, a write stands for about 1 ms at 44.1 kHz, so reads come about as
  // often as the player's.
  constexpr int kChunk = 44;
  std::int16_t chunk[kChunk * 2];
  std::int64_t written = 0;
  const std::int64_t start = SteadyNs();
  while (SteadyNs() - start < static_cast<std::int64_t>(seconds * 1e9)) {
    // A short read is the end of the music, and ends the play without writing the part.
    if (music.Read(chunk, kChunk) < kChunk) break;
    if (pa_simple_write(s, chunk, sizeof chunk, &error) < 0) break;
    written += kChunk;
    const std::int64_t before = SteadyNs();
    const pa_usec_t latency = pa_simple_get_latency(s, &error);
    const std::int64_t after = SteadyNs();
    // Frames written less those still queued: with 44,100 written and 35,000 µs of latency at
    // 44,100 frames a second, 1,543 are queued, so frame 42,557 is heard.
    const auto frame = written - static_cast<std::int64_t>(static_cast<double>(latency) *
                                                           mci::Mp3Decoder::kRate / 1e6);
    // The mode is always playing, and underruns are -1: this client does not learn them.
    reads.push_back({(before + after) / 2, frame, static_cast<std::int32_t>(mpPlaying),
                     static_cast<std::int32_t>((after - before) / 1000), -1});
  }
  // Reached on every path past the stream's creation, however the loop ended.
  pa_simple_free(s);
  return reads;
}

}  // namespace audioserver
