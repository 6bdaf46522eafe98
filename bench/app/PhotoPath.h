// The whole-photograph cases of app_networks_bench: one large photograph
// through the batch job's own path, stage by stage and in all.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

namespace corvanebench {

using AddCase = std::function<void(const char* name, void (*fn)(benchmark::State&))>;

void addPhotoPathCases(const AddCase& add);
// The decode and resize comparison with OpenCV (PhotoPathOpenCv_bench.cpp;
// nothing without OpenCV).
void addOpenCvCases(const AddCase& add);
// The whole-photograph cases' photograph.
const std::string& photoPath();
// The median of the values (0 for none).
double medianOf(std::vector<double> values);

}  // namespace corvanebench
