// The whole-photograph cases of app_networks_bench: one large photograph
// through the batch job's own path, stage by stage and in all.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>

namespace corvanebench {

using AddCase = std::function<void(const char* name, void (*fn)(benchmark::State&))>;

void addPhotoPathCases(const AddCase& add);

}  // namespace corvanebench
