// Seconds between laps added to a batch job's stage fields; nothing is
// timed without stages.
#pragma once

#include <chrono>

#include "app/Corvane.h"

namespace corvane {

class StageClock {
 public:
  explicit StageClock(Corvane::JobStages* stages) : stages_(stages) {
    if (stages_) last_ = std::chrono::steady_clock::now();
  }
  // Adds the time since the last lap (or the start) to the field.
  void lap(double Corvane::JobStages::*field) {
    if (!stages_) return;
    const auto now = std::chrono::steady_clock::now();
    stages_->*field += std::chrono::duration<double>(now - last_).count();
    last_ = now;
  }

 private:
  Corvane::JobStages* stages_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace corvane
