/*
 * Measures how long a PulseAudio-protocol server takes to answer a stat request, using a plain
 * pa_mainloop. Start connects by iterating that loop on the caller's thread until the context is
 * ready, then hands the loop and context to a thread that runs Ask and alone iterates them until
 * it is joined. Ask asks about every 2 ms, takes each round trip less the change in `busy` over
 * it, and records counts, the longest, and each span over `kHeldQuestionMs` under `mutex_`. Finish
 * stops and joins the thread and returns the spans; Notes reads the same figures under the same
 * mutex.
 */
#include "audioserver/ServerQuestions.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "audioserver/Recording.h"
#include "platform/backend/ThreadBusyTime.h"

namespace audioserver {

// Early returns drop `q`, whose destructor frees the context and loop made so far.
std::unique_ptr<ServerQuestions> ServerQuestions::Start(const std::string& server,
                                                        std::string& why) {
  std::unique_ptr<ServerQuestions> q(new ServerQuestions);
  q->loop_ = pa_mainloop_new();
  q->context_ = pa_context_new(pa_mainloop_get_api(q->loop_), "audioserver questions");
  if (pa_context_connect(q->context_, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    why = std::string("questions: ") + pa_strerror(pa_context_errno(q->context_));
    return nullptr;
  }
  for (;;) {
    const auto state = pa_context_get_state(q->context_);
    if (state == PA_CONTEXT_READY) break;
    // Iterating with block set waits for at least one event; a negative result means the loop quit
    // or failed.
    if (!PA_CONTEXT_IS_GOOD(state) || pa_mainloop_iterate(q->loop_, 1, nullptr) < 0) {
      why = std::string("questions: ") + pa_strerror(pa_context_errno(q->context_));
      return nullptr;
    }
  }
  q->thread_ = std::thread([p = q.get()] { p->Ask(); });
  return q;
}

// The thread iterates the same loop, so it is joined before the context is disconnected.
ServerQuestions::~ServerQuestions() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (context_) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_) pa_mainloop_free(loop_);
}

void ServerQuestions::Ask() {
  backend::ThreadBusyTime busy;
  while (!stop_) {
    bool answered = false;
    const std::int64_t before = SteadyNs();
    const std::int64_t busyBefore = busy.Nanoseconds();
    pa_operation* op = pa_context_stat(
        context_,
        [](pa_context*, const pa_stat_info*, void* done) { *static_cast<bool*>(done) = true; },
        &answered);
    if (!op) return;  // the server is gone: nothing more to learn from it
    // `answered` is set by the callback inside an iteration. A failed iteration breaks out, and
    // the request still counts with the time that passed.
    while (!answered && pa_operation_get_state(op) == PA_OPERATION_RUNNING)
      if (pa_mainloop_iterate(loop_, 1, nullptr) < 0) break;
    pa_operation_unref(op);
    const std::int64_t after = SteadyNs();
    // E.g. a 6 ms round trip of which `busy` counted 3 ms gives 3 ms, not held at 4 ms.
    const double heldMs =
        static_cast<double>(after - before - (busy.Nanoseconds() - busyBefore)) / 1e6;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++asked_;
      longestMs_ = std::max(longestMs_, heldMs);
      if (heldMs > kHeldQuestionMs) held_.push_back({before, after});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// After this the destructor finds the thread already joined.
std::vector<Trouble> ServerQuestions::Finish() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

std::string ServerQuestions::Notes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  char text[160];
  std::snprintf(text, sizeof text,
                "PulseAudio-protocol questions to the server: %lld asked, %zu held over %g ms "
                "(longest %.2f ms)",
                static_cast<long long>(asked_), held_.size(), kHeldQuestionMs, longestMs_);
  return text;
}

}  // namespace audioserver
