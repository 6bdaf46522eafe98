/*
 * Backs the process-wide runtime calls with the standard library and the system's local time
 * conversion. The clock is an atomic function pointer, while the argument list and the random
 * engine with its optional replacement source sit behind a mutex each. Dates go in two steps:
 * epoch seconds become a LocalTime, whose fields are then packed into 16-bit ZIP values.
 */
#include "platform/nme/Sys.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>
#include <thread>

namespace nme {

namespace Timer {
namespace {
double steadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}
std::atomic<double (*)()> gClock{steadySeconds};
}  // namespace
double stamp() { return gClock.load()(); }
void setClock(double (*clock)()) { gClock.store(clock ? clock : steadySeconds); }
}  // namespace Timer

namespace Sys {
namespace {
std::mutex gArgsMutex;
std::vector<std::string> gArgs;
}  // namespace
void setArgs(int argc, const char* const* argv) {
  std::lock_guard<std::mutex> lock(gArgsMutex);
  gArgs.clear();
  // Starts at 1 to leave out the program name; a null entry becomes an empty string, so later
  // arguments keep their positions.
  for (int i = 1; i < argc; ++i) gArgs.emplace_back(argv[i] ? argv[i] : "");
}
std::vector<std::string> args() {
  std::lock_guard<std::mutex> lock(gArgsMutex);
  return gArgs;
}
std::optional<std::string> getEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}
void sleep(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}
void println(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}
void exit(int code) {
  std::fflush(stdout);
  std::exit(code);
}
}  // namespace Sys

LocalTime localTime(double secondsSinceEpoch) {
  std::time_t t = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm tm{};
  localtime_r(&t, &tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

uint16_t dosTime(const LocalTime& t) {
  if (t.year < 1980) return 0;
  // Seconds are halved to fit five bits: 13:45:31 is packed as 13, 45 and 15.
  return static_cast<uint16_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
}

uint16_t dosDate(const LocalTime& t) {
  if (t.year < 1980) return static_cast<uint16_t>((0 << 9) | (1 << 5) | 1);
  // Seven bits hold the offset from 1980, so 2024 gives 44 and years after 2107 are clamped to
  // 127.
  int year = t.year > 2107 ? 127 : t.year - 1980;
  return static_cast<uint16_t>((year << 9) | (t.month << 5) | t.day);
}

namespace Random {
namespace {
std::mutex gMutex;
std::mt19937_64 gEngine{0x5EED};
std::function<double()> gSource;
}  // namespace
double next() {
  std::lock_guard<std::mutex> lock(gMutex);
  // The source runs with gMutex held, so it must not call next, setSource or seed itself: the
  // mutex is not recursive.
  if (gSource) return gSource();
  // 53 random bits: uniform in [0, 1).
  return double(gEngine() >> 11) * (1.0 / 9007199254740992.0);
}
void setSource(std::function<double()> source) {
  std::lock_guard<std::mutex> lock(gMutex);
  gSource = std::move(source);
}
void seed(uint64_t s) {
  std::lock_guard<std::mutex> lock(gMutex);
  gEngine.seed(s);
}
}  // namespace Random

}  // namespace nme
