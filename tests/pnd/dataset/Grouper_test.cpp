// File-name grouping: a table of names under option records, the automatic
// separator, the record a source reads, and random names under the checked
// build.
#include <gtest/gtest.h>

#include <random>

#include "platform/json/Json.h"
#include "pnd/dataset/Grouper.h"
#include "pnd/dataset/SourceInfo.h"

namespace {

using pnd::FilenameInfo;
using pnd::Grouper;
using Opt = std::optional<std::string>;

// Feeds file names to Grouper::group() and compares the hole, tray, depths and variation it reads
// with expected records. A table covers fixed separators; separate tests cover the "*" split,
// which the first name replaces with a real separator inside the Grouper, so the order of names
// matters there. One test passes the result on to a SourceInfo as a record, and a last one runs
// random names through mixed options and checks only what must hold for any name.
constexpr const char* drillOptions =
    R"({"split": "_", "first": 0, "last": 1, "trayPosition": 1, "numericTrayId": true,
        "range": true, "variation": "Wet/Dry", "group": true})";

// The type follows from the variation: with one it is "drillhole_variation", without one
// "drillhole". Table rows therefore never spell it out.
FilenameInfo hole(Opt base, Opt group, double d0, double d1, Opt variation, Opt tray) {
  FilenameInfo f;
  f.base = base;
  f.group = group;
  f.depth0 = d0;
  f.depth1 = d1;
  f.variation = variation;
  f.trayId = tray;
  f.type = variation ? "drillhole_variation" : "drillhole";
  return f;
}

// `dir` is the sub-folder the image lies in, empty when it lies in the hole's own folder. An empty
// `expected` means that the name is not grouped at all, which differs from a result with empty
// fields.
struct Case {
  const char* what;
  const char* options;
  const char* name;
  Opt dir;
  std::optional<FilenameInfo> expected;
};

// With drillOptions "BH01_T003_12.5_15.0w" splits into four parts. Parts from `first` up to but
// not including `last` form the base, BH01; part 1, T003, gives tray 3; the closing "w" gives
// "wet" and leaves 12.5 and 15.0 as depths. A "W" as a part of its own also means wet, but then
// the last part is no number and both depths stay 0. `trayPosition` counts from `first`: in
// "site_BH01_A_T4_5_6" it is 1 + 2, part 3, T4. Joined parts keep their own separator, as in
// "BH-01".
const Case cases[] = {
    {"png never grouped", drillOptions, "BH01_T003_12.5_15.0w.png", {}, std::nullopt},
    {"no dot", drillOptions, "BH01_T003", {}, std::nullopt},
    {"only dot first", drillOptions, ".jpg", {}, std::nullopt},
    {"empty split", R"({"split": "", "last": 1})", "BH01_T003.jpg", {}, std::nullopt},
    {"no split key", R"({"last": 1, "group": true})", "BH01_T003.jpg", {}, std::nullopt},
    {"upper-case JPG", R"({"split": "_"})", "A_B.JPG", {}, hole("A_B", {}, 0, 0, {}, {})},
    {"mixed-case Jpeg", R"({"split": "_", "group": true})", "A_B.Jpeg", {}, hole("A_B", "A_B", 0, 0, {}, {})},
    {"wet marker at the end of the last part", drillOptions, "BH01_T003_12.5_15.0w.jpg", {},
     hole("BH01", "BH01", 12.5, 15.0, "wet", "3")},
    {"exact wet part, no number last", drillOptions, "BH01_T003_12.5_15.0_W.jpg", {},
     hole("BH01", "BH01", 0, 0, "wet", "3")},
    {"exact dry part among the hole id", drillOptions, "dry_T2_1_2.jpg", {}, hole("dry", "dry", 1, 2, "dry", "2")},
    {"last 0: the whole name is the base",
     R"({"split": "_", "first": 0, "last": 0, "trayPosition": 1, "numericTrayId": true, "range": true,
         "variation": "Wet/Dry", "group": true})",
     "BH01_T003_12.5_15.0w.jpg", {}, hole("BH01_T003_12.5_15.0w", "BH01_T003_12.5_15.0w", 0, 0, {}, {})},
    {"tray position past the last part", R"({"split": "_", "last": 1, "trayPosition": 5, "numericTrayId": true})",
     "BH01_T007.jpg", {}, hole("BH01", {}, 0, 0, {}, {})},
    {"numeric tray drops leading zeros", R"({"split": "_", "last": 1, "trayPosition": 1, "numericTrayId": true})",
     "BH01_T007.jpg", {}, hole("BH01", {}, 0, 0, {}, "7")},
    {"numeric tray in hexadecimal", R"({"split": "_", "last": 1, "trayPosition": 1, "numericTrayId": true})",
     "BH01_T0x1F.jpg", {}, hole("BH01", {}, 0, 0, {}, "31")},
    {"tray without a digit", R"({"split": "_", "last": 1, "trayPosition": 1, "numericTrayId": true})",
     "BH01_Tx.jpg", {}, hole("BH01", {}, 0, 0, {}, {})},
    {"tray kept whole", R"({"split": "_", "last": 1, "trayPosition": 1})", "BH01_T007.jpg", {},
     hole("BH01", {}, 0, 0, {}, "T007")},
    {"a range read alone", R"({"split": "_", "last": 1, "range": true})", "BH01_10-20.jpg", {},
     hole("BH01", {}, 10, 20, {}, {})},
    {"three pieces give no range", R"({"split": "_", "last": 1, "range": true})", "BH01_10-20-30.jpg", {},
     hole("BH01", {}, 0, 0, {}, {})},
    {"hole-id start dropped", R"({"split": "_", "first": 1, "last": 3, "trayPosition": 2, "range": true})",
     "site_BH01_A_T4_5_6.jpg", {}, hole("BH01_A", {}, 5, 6, {}, "T4")},
    {"several separators", R"({"split": "_&-", "last": 2, "group": true})", "BH-01_x.jpg", {},
     hole("BH-01", "BH-01", 0, 0, {}, {})},
    {"sub-folder as variation", R"({"split": "_", "last": 1, "variation": "Subdirectory", "group": true})",
     "BH01_T1.jpg", Opt("wet"), hole("BH01", "BH01", 0, 0, "wet", {})},
    {"hole folder gives Photos", R"({"split": "_", "last": 1, "variation": "Subdirectory", "group": true})",
     "BH01_T1.jpg", {}, hole("BH01", "BH01", 0, 0, "Photos", {})},
    {"other variation text sets neither", R"({"split": "_", "last": 1, "variation": "<none>", "group": true})",
     "BH01_w.jpg", {}, hole("BH01", "BH01", 0, 0, {}, {})},
};

// Turns a result into text so that a failed check shows every field. Values are quoted and a
// missing one is a bare none, so the two cannot be confused. Depths are printed to six decimals,
// and smaller differences go unnoticed.
std::string show(const std::optional<FilenameInfo>& f) {
  if (!f) return "none";
  auto o = [](const Opt& s) { return s ? "\"" + *s + "\"" : std::string("none"); };
  return "base " + o(f->base) + " group " + o(f->group) + " depths " + std::to_string(f->depth0) + " " +
         std::to_string(f->depth1) + " variation " + o(f->variation) + " tray " + o(f->trayId) + " type " +
         o(f->type);
}

TEST(GrouperTest, NamesUnderOptionRecords) {
  for (const Case& c : cases) {
    Grouper g(corvane::json::parse(c.options));
    EXPECT_EQ(show(g.group(c.name, c.dir)), show(c.expected)) << c.what << ": " << c.name;
  }
}

TEST(GrouperTest, FlagsOfTheOptions) {
  Grouper drill(corvane::json::parse(drillOptions));
  EXPECT_TRUE(drill.hasDepths());
  EXPECT_TRUE(drill.hasTrayIds());
  // A tray position of -1 means that there is none, while 0 below is a real position, so the flag
  // cannot be a plain test for non-zero.
  Grouper plain(corvane::json::parse(R"({"split": "_", "trayPosition": -1})"));
  EXPECT_FALSE(plain.hasDepths());
  EXPECT_FALSE(plain.hasTrayIds());
  Grouper trayZero(corvane::json::parse(R"({"split": "_", "trayPosition": 0})"));
  EXPECT_TRUE(trayZero.hasTrayIds());
  // A null record is refused when constructing, unlike a record without "split", which only leaves
  // names ungrouped.
  EXPECT_THROW(Grouper(hostrt::Dyn()), std::invalid_argument);
}

TEST(GrouperTest, AutomaticSeparatorFixedByTheFirstNameWhichKeepsItsDepths) {
  Grouper g(corvane::json::parse(R"({"split": "*", "last": 1, "range": true, "group": true})"));
  // The first name's depth range only guides the choice; its depths are read
  // like every later name's.
  EXPECT_EQ(show(g.group("BH01_10-20.jpg", {})), show(hole("BH01", "BH01", 10, 20, {}, {})));
  // `split` itself is overwritten, so from here on the object behaves as if "_" had been given in
  // the options.
  EXPECT_EQ(g.split, "_");
  EXPECT_EQ(show(g.group("BH02_30-40.jpg", {})), show(hole("BH02", "BH02", 30, 40, {}, {})));
  // Blanks do not split once "_" was chosen.
  EXPECT_EQ(show(g.group("BH 03_50-60.jpg", {})), show(hole("BH 03", "BH 03", 50, 60, {}, {})));
}

TEST(GrouperTest, AutomaticSeparatorCases) {
  struct Auto {
    const char* name;
    const char* split;
  };
  // The separator that comes first in the name wins, apart from one at the very start, as in
  // "_BH01 x", and the hyphen inside a depth range: "(12.5-13)BH01_x" gives "_", while "BH01-T1_x"
  // gives "-".
  for (auto [name, split] : {Auto{"BH01 10-20.jpg", " "}, Auto{"BH01;T1 x.jpg", ";"}, Auto{"_BH01 x.jpg", " "},
                             Auto{"BH01-T1_x.jpg", "-"}, Auto{"(12.5-13)BH01_x.jpg", "_"}}) {
    // Needs a new Grouper for each name, since the first name settles the separator for good.
    Grouper g(corvane::json::parse(R"({"split": "*"})"));
    // Called only for its effect on `split`; the result is not used.
    g.group(name, {});
    EXPECT_EQ(g.split, split) << name;
  }
}

TEST(GrouperTest, RecordCarriesTheFieldsASourceReads) {
  Grouper g(corvane::json::parse(drillOptions));
  hostrt::Dyn r = g.group("BH01_T003_12.5_15.0w.jpg", {})->toRecord();
  // Pins the key names and their order. A source looks up "trayId", "depth0" and "depth1" by these
  // names, so renaming one here would leave the source without that value.
  EXPECT_EQ(corvane::json::stringify(r),
            R"({"base":"BH01","group":"BH01","depth0":12.5,"depth1":15.0,"variation":"wet","trayId":"3",)"
            R"("type":"drillhole_variation"})");
  // A source takes its tray id and depths from the record by name.
  auto source = pnd::SourceInfo::create({.imageName = "BH01_T003_12.5_15.0w.jpg", .dataPath = "", .entry = r});
  EXPECT_EQ(source->trayId, Opt("3"));
  EXPECT_EQ(source->depth0, 12.5);
  EXPECT_EQ(source->depth1, 15.0);
}

TEST(GrouperTest, RandomNamesUnderEveryOptionMix) {
  // A fixed seed, so one build meets the same names on every run and a failure can be repeated.
  std::mt19937 rng(48);
  const std::string alphabet = "_-;( .wWdD0123456789xX&*eE+m)";
  for (int i = 0; i < 3000; ++i) {
    // Taking i modulo 3 and modulo 7 lets each kind of split meet the largest int as tray position
    // within 21 passes; counted from `first`, that position would overflow in plain int
    // arithmetic. The other numbers start at -1, and the cast to int comes before the subtraction
    // because the generator's values are unsigned and 0 - 1 would wrap.
    std::string opts = "{\"split\": \"" + std::string(i % 3 == 0 ? "*" : i % 3 == 1 ? "_" : "_&-") + "\"" +
                       ", \"first\": " + std::to_string(int(rng() % 4) - 1) +
                       ", \"last\": " + std::to_string(int(rng() % 6) - 1) +
                       ", \"trayPosition\": " + std::to_string(i % 7 == 0 ? 2147483647 : int(rng() % 6) - 1) +
                       ", \"numericTrayId\": " + (rng() % 2 ? "true" : "false") +
                       ", \"range\": true, \"group\": true, \"variation\": \"" +
                       (rng() % 2 ? "Wet/Dry" : "Subdirectory") + "\"}";
    Grouper g(corvane::json::parse(opts));
    // Several names go through one Grouper, so under "*" the later ones run with the separator the
    // first one fixed.
    for (int k = 0; k < 5; ++k) {
      // The leading letter keeps the dot from coming first, which would leave the name ungrouped;
      // with it every name must give a result.
      std::string name = "a";
      for (size_t n = rng() % 24; n > 0; --n) name += alphabet[rng() % alphabet.size()];
      name += rng() % 4 ? ".jpg" : ".JPEG";
      auto f = g.group(name, rng() % 2 ? Opt("sub") : std::nullopt);
      ASSERT_TRUE(f) << name << " " << opts;
      EXPECT_EQ(f->type, f->variation ? "drillhole_variation" : "drillhole");
      EXPECT_EQ(f->group, f->base);
      // The alphabet holds signs, dots and exponent letters, so pieces that only look like numbers
      // turn up. They must not reach the depths as NaN.
      EXPECT_FALSE(std::isnan(f->depth0) || std::isnan(f->depth1)) << name;
    }
  }
}

}  // namespace
