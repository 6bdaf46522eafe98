/*
 * Builds a Detection from a case name and a list of std::any values. fromName turns the name into
 * a Case, compares the argument count with a table, and only then unpacks the arguments, so the
 * unchecked args[i] in detectionArg stays within the vector. Both tables are indexed by the Case
 * value, so their order must follow the enum.
 */
#include "pnd/Detection.h"

#include <array>
#include <stdexcept>

namespace pnd {

namespace {

constexpr std::array<std::string_view, 3> kDetectionCaseNames{"Text", "Poly", "SubImage"};
constexpr std::array<int, 3> kDetectionArgCounts{4, 2, 4};

template <class T>
T detectionArg(const std::vector<std::any>& args, size_t i, std::string_view name) {
  // An int 3 given for a double comes back as 3.0. The reverse is not accepted: 3.0 given for an
  // int throws.
  if constexpr (std::is_same_v<T, double>) {
    if (const int* v = std::any_cast<int>(&args[i])) return *v;
  }
  if (const T* v = std::any_cast<T>(&args[i])) return *v;
  throw std::invalid_argument("Detection." + std::string(name) + " - argument " + std::to_string(i) +
                              " has the wrong type");
}

}  // namespace

std::optional<Detection::Case> Detection::caseIndex(std::string_view name) {
  for (size_t i = 0; i < kDetectionCaseNames.size(); ++i)
    if (kDetectionCaseNames[i] == name) return static_cast<Case>(i);
  return std::nullopt;
}

int Detection::argumentCount(Case c) { return kDetectionArgCounts.at(static_cast<size_t>(c)); }

Detection Detection::fromName(std::string_view name, const std::vector<std::any>& args) {
  const auto c = caseIndex(name);
  if (!c) throw std::invalid_argument("Detection - no case named " + std::string(name));
  if (static_cast<int>(args.size()) != argumentCount(*c))
    throw std::invalid_argument("Detection." + std::string(name) + " - expected " +
                                std::to_string(argumentCount(*c)) + " arguments");
  switch (*c) {
    case Text:
      return DetectedText{detectionArg<int>(args, 0, name), detectionArg<std::string>(args, 1, name),
                          detectionArg<double>(args, 2, name), detectionArg<double>(args, 3, name)};
    case Poly:
      return DetectedPoly{detectionArg<int>(args, 0, name), detectionArg<std::vector<nme::Point>>(args, 1, name)};
    // SubImage leaves the switch for the return below, so control never runs off the end of the
    // function.
    case SubImage:
      break;
  }
  return DetectedSubImage{detectionArg<tessel::Tensor>(args, 0, name), detectionArg<double>(args, 1, name),
                          detectionArg<double>(args, 2, name), detectionArg<int>(args, 3, name)};
}

}  // namespace pnd
