// Seeded damage to the fields that decide how a model file is read (counts,
// ids, tags, dimensions, input indices, lengths: found by walking the
// layout), over the program's two networks and hand-made files of every
// record type: each damaged file loads or fails with a message, and a model
// that loads runs on a small input or fails with one, never reading outside
// its bytes or asking for more memory than the machine has (the sanitised
// build checks both).  TSX_MUTATION_ROUNDS and TSX_MUTATION_SEED ask for
// more rounds and other damage.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>

#include "DamagedFiles.h"
#include "TsxFieldOffsets.h"

using namespace tessel;

namespace fieldmutation {

struct Seed {
  std::vector<uint8_t> bytes;
  std::vector<size_t> fields;
};

std::vector<uint8_t> damaged(const Seed& seed, std::mt19937& rng) {
  static const int32_t values[] = {0, 1, -1, 2, 3, 4, 6, 8, 13, 14, 24, 25, 65536, 1 << 20, INT_MAX, INT_MIN};
  std::vector<uint8_t> b = seed.bytes;
  if (seed.fields.empty()) return b;
  const size_t at = seed.fields[rng() % seed.fields.size()];
  int32_t v;
  std::memcpy(&v, &b[at], 4);
  switch (rng() % 6) {
    case 0:
    case 1: {
      const int32_t to = values[rng() % std::size(values)];
      std::memcpy(&b[at], &to, 4);
      break;
    }
    case 2: {
      const int32_t to = v + static_cast<int32_t>(rng() % 5) - 2;
      std::memcpy(&b[at], &to, 4);
      break;
    }
    case 3: b.resize(at + rng() % 4); break;                                                  // cut at the field
    case 4: b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + 4)); break;
    default:
      b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at),
               b.begin() + static_cast<std::ptrdiff_t>(at + 4));  // the field twice
  }
  return b;
}

}  // namespace fieldmutation

TEST(TsxFieldMutation, DamagedFieldsFailCleanly) {
  using namespace fieldmutation;
  std::vector<Seed> seeds;
  for (const char* name : {"networks/crvs.tsx", "networks/tray.tsx"}) seeds.push_back({graphtest::asset(name), {}});
  for (const char* name : {"names.tsx", "accumulate.tsx", "deconv_depthwise.tsx", "dense.tsx", "flags_1.tsx",
                           "info_maps_false.tsx", "input_aspect.tsx", "link_three.tsx", "link_columns.tsx",
                           "fold_add_sigmoid.tsx", "frame_detector5.tsx"})
    seeds.push_back({graphtest::fixture(name), {}});
  for (Seed& s : seeds) {
    s.fields = graphtest::TsxFieldWalker(s.bytes).offsets();
    ASSERT_GT(s.fields.size(), 4u);
  }
  const char* asked = std::getenv("TSX_MUTATION_ROUNDS");
  const int rounds = asked ? std::atoi(asked) : 400;
  const char* seedAsked = std::getenv("TSX_MUTATION_SEED");
  std::mt19937 rng(seedAsked ? static_cast<unsigned>(std::atoi(seedAsked)) : 20261220u);
  graphtest::DamageCounts counts;
  testing::internal::CaptureStdout();
  for (int round = 0; round < rounds; ++round) {
    const Seed& seed = seeds[static_cast<size_t>(round) % seeds.size()];
    std::vector<uint8_t> bytes = damaged(seed, rng);
    if (rng() % 4 == 0) bytes = damaged(Seed{bytes, graphtest::TsxFieldWalker(bytes).offsets()}, rng);
    graphtest::loadAndRunOnce(bytes, Shape{32, 48, 3}, counts);
  }
  testing::internal::GetCapturedStdout();
  EXPECT_GT(counts.loaded, rounds / 20);
  RecordProperty("loaded", counts.loaded);
  RecordProperty("ran", counts.ran);
}

TEST(TsxFieldMutation, TheFrameLocatorCutAtItsFieldsFailsWithAReadersMessage) {
  const std::vector<uint8_t> whole = graphtest::asset("networks/tray.tsx");
  const std::vector<size_t> fields = graphtest::TsxFieldWalker(whole).offsets();
  ASSERT_EQ(fields.back() + 4, whole.size()) << "the walk reaches the output list, the file's last field";
  const std::set<std::string> messages = {"eof", "bad tensor shape", "bad tensor size", "string too long",
                                          "tuple too long"};
  std::vector<std::string> wrong;
  testing::internal::CaptureStdout();  // "bad tensor shape" prints its line first
  // Every fourth field (each load builds the records before the cut), at
  // its start or inside it, and all of the last 40.
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i % 4 != 0 && i + 40 < fields.size()) continue;
    const size_t at = fields[i] + (i % 8 == 4 ? 2 : 0);
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(at));
    const std::string message = graphtest::failureOf([&] { graphtest::loadModel(cut); });
    if (!messages.count(message)) wrong.push_back("cut at " + std::to_string(at) + ": \"" + message + "\"");
  }
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(wrong.empty()) << testing::PrintToString(wrong);
}
