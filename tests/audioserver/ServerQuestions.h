// A client of a PulseAudio-protocol server that plays and records nothing: every 2 ms it asks
// whether the server runs, and notes each question the server held longer than
// `kHeldQuestionMs`. The server's main thread answers every client's questions, the player's
// too, so a question it held up says the player's were held as long. Having no stream, it
// leaves PipeWire's quantum as it is.
//
// The time the asking thread itself waited for a processor is not the server's: only the rest of
// the round trip counts.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audioserver/Judgement.h"

struct pa_mainloop;
struct pa_context;

namespace audioserver {

class ServerQuestions {
 public:
  // Asking has begun when this returns; empty, with the reason, when it cannot.
  static std::unique_ptr<ServerQuestions> Start(const std::string& server, std::string& why);
  ~ServerQuestions();
  ServerQuestions(const ServerQuestions&) = delete;
  ServerQuestions& operator=(const ServerQuestions&) = delete;

  // Stops asking; each question held, from when it was asked to when it was answered.
  std::vector<Trouble> Finish();
  // How many were asked and held, and the longest hold.
  std::string Notes() const;

 private:
  ServerQuestions() = default;
  void Ask();

  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<Trouble> held_;
  std::int64_t asked_ = 0;
  double longestMs_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace audioserver
