// Time as the program's waits see it: a steady clock and a pause. The program runs on the
// system's; a test gives a unit a clock of its own, so that a wait of seconds passes in
// milliseconds while the program keeps its durations.
#pragma once

#include <chrono>
#include <thread>

namespace tolvane {

class TClock {
public:
  using TTime = std::chrono::steady_clock::time_point;

  virtual ~TClock() = default;
  virtual TTime Now() = 0;
  // Returns after time has passed on this clock.
  virtual void Pause(std::chrono::milliseconds time) = 0;

  // The system's steady clock and a real sleep; any thread, for the whole run.
  static TClock& System() {
    class TSystemClock final : public TClock {
    public:
      TTime Now() override { return std::chrono::steady_clock::now(); }
      void Pause(std::chrono::milliseconds time) override { std::this_thread::sleep_for(time); }
    };
    static TSystemClock clock;
    return clock;
  }
};

// The system's clock run faster: speed seconds pass on it for each real second, so that a wait
// the program bounds at seconds ends in milliseconds. For tests of a whole process, which cannot
// hand a unit a clock of their own; any thread.
class TFastClock final : public TClock {
public:
  explicit TFastClock(int speed) : FSpeed(speed < 1 ? 1 : speed) {}
  TTime Now() override { return FStart + (std::chrono::steady_clock::now() - FStart) * FSpeed; }
  void Pause(std::chrono::milliseconds time) override { std::this_thread::sleep_for(time / FSpeed); }

private:
  const TTime FStart = std::chrono::steady_clock::now();
  const int FSpeed;
};

}  // namespace tolvane
