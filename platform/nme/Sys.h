#pragma once
// Runtime facilities: the clock, command-line arguments, environment,
// sleeping, plain printing, local time and the shared random numbers.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nme {

namespace Timer {
// Seconds as a double from a steady clock.
double stamp();
// Replaces the clock (tests); null restores the steady clock.
void setClock(double (*clock)());
}  // namespace Timer

namespace Sys {
// Keeps the arguments after the program name.
void setArgs(int argc, const char* const* argv);
std::vector<std::string> args();
std::optional<std::string> getEnv(const std::string& name);
void sleep(double seconds);
// Prints the text and a line break on standard output, without the trace prefix.
void println(const std::string& text);
[[noreturn]] void exit(int code);
}  // namespace Sys

struct LocalTime {
  int year, month, day, hour, minute, second;  // month 1..12
};
// The local calendar time of seconds since 1970-01-01 UTC.
LocalTime localTime(double secondsSinceEpoch);
// The MS-DOS time and date fields of ZIP entries (years before 1980 give 1980-01-01).
uint16_t dosTime(const LocalTime& t);
uint16_t dosDate(const LocalTime& t);

namespace Random {
// A uniform value in [0, 1), shared by the whole process.
double next();
// Replaces the source (tests); null restores the default.  The source is
// called under a lock.
void setSource(std::function<double()> source);
// Reseeds the default source.
void seed(uint64_t s);
}  // namespace Random

}  // namespace nme
