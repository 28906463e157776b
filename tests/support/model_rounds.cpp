#include "support/model_rounds.h"

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace tamrisk::testing {
namespace {

// How long a round may take before it counts as hung: far beyond what any round takes, even
// under ThreadSanitizer on a loaded machine.
constexpr std::chrono::seconds kRoundLimit(60);

// Ends the process, naming the test and the seed, when a round has not finished in time: a
// hang shows as the round that hung, not as the test runner's time-out.
class TWatchdog {
 public:
  // Watches the rounds of the test `test` ("Suite.Name").
  explicit TWatchdog(std::string test) : test_(std::move(test)), thread_([this] { Watch(); }) {}
  ~TWatchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  TWatchdog(const TWatchdog&) = delete;
  TWatchdog& operator=(const TWatchdog&) = delete;

  // Starts the time of the round with `seed`.
  void Start(std::uint32_t seed) {
    std::lock_guard lock(mutex_);
    seed_ = seed;
    started_ = std::chrono::steady_clock::now();
    changed_.notify_all();
  }

 private:
  // The watchdog's thread: waits for the end of the time of the round last started, and ends
  // the process there unless another round has started or the rounds are over.
  void Watch() {
    std::unique_lock lock(mutex_);
    while (!done_) {
      if (std::chrono::steady_clock::now() >= started_ + kRoundLimit) {
        std::fprintf(stderr,
                     "%s: the round with seed %lu hangs (no end after %lld s); "
                     "TAMRISK_SEED=%lu repeats it\n",
                     test_.c_str(), static_cast<unsigned long>(seed_),
                     static_cast<long long>(kRoundLimit.count()),
                     static_cast<unsigned long>(seed_));
        std::fflush(stderr);
        std::abort();
      }
      changed_.wait_until(lock, started_ + kRoundLimit);
    }
  }

  const std::string test_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint32_t seed_ = 0;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  bool done_ = false;
  std::thread thread_;  // last, so that it starts once the rest is set
};

// The first seed of the rounds of the test `test`, as TAMRISK_SEED has it: 1 where it is unset
// or empty, N where it is the number N, a random one (printed) where it is "random". Fails the
// test, and gives none, where it is anything else.
std::optional<std::uint32_t> FirstSeed(const std::string& test) {
  const char* variable = std::getenv("TAMRISK_SEED");
  const std::string_view value = variable == nullptr ? "" : variable;
  if (value.empty()) {
    return 1;
  }
  if (value == "random") {
    const std::uint32_t seed = std::random_device()();
    std::fprintf(stderr, "%s: rounds from seed %lu (TAMRISK_SEED=random)\n", test.c_str(),
                 static_cast<unsigned long>(seed));
    return seed;
  }
  std::uint32_t seed = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seed);
  if (error != std::errc() || end != value.data() + value.size()) {
    ADD_FAILURE() << "TAMRISK_SEED is \"" << value << "\", neither a seed (0 to "
                  << std::numeric_limits<std::uint32_t>::max() << ") nor \"random\"";
    return std::nullopt;
  }
  return seed;
}

// Whether a test with the results `result` has failed since it had `parts` of them.
bool FailedSince(const ::testing::TestResult& result, int parts) {
  for (int i = parts; i < result.total_part_count(); ++i) {
    if (result.GetTestPartResult(i).failed()) {
      return true;
    }
  }
  return false;
}

}  // namespace

void ForEachSeed(std::uint32_t rounds, const std::function<void(std::uint32_t seed)>& round) {
  const ::testing::TestInfo& info = *::testing::UnitTest::GetInstance()->current_test_info();
  const std::string test = std::string(info.test_suite_name()) + "." + info.name();
  const std::optional<std::uint32_t> firstSeed = FirstSeed(test);
  if (!firstSeed) {
    return;
  }
  TWatchdog watchdog(test);
  for (std::uint32_t i = 0; i < rounds; ++i) {
    const std::uint32_t seed = *firstSeed + i;  // wraps past the largest seed, to 0
    SCOPED_TRACE("seed " + std::to_string(seed));
    const int parts = info.result()->total_part_count();
    watchdog.Start(seed);
    round(seed);
    if (FailedSince(*info.result(), parts)) {
      return;
    }
  }
}

}  // namespace tamrisk::testing
