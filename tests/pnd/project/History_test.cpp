// Long mixed histories: random edits of every kind (merged ones, drags,
// eraser strokes, whole-set steps, detector runs) interleaved with undo and
// redo.  After each, the labels are exactly those of the history state the
// session is at.

#include <algorithm>
#include <functional>
#include <random>

#include "ProjectFixture.h"

namespace projecttest {
namespace {

using Rng = std::mt19937;

int below(Rng& rng, size_t n) { return int(rng() % n); }
bool coin(Rng& rng) { return rng() % 2 == 0; }

nme::PointRef anyPoint(Rng& rng) { return nme::Point::make(below(rng, 200), below(rng, 200)); }

PolygonRef anyPolygon(Rng& rng, size_t minSize = 3) {
  auto p = std::make_shared<Polygon>();
  const size_t n = minSize + size_t(below(rng, 3));
  for (size_t i = 0; i < n; ++i) p->push_back(anyPoint(rng));
  return p;
}

size_t count(const auto& list) { return list ? list->size() : 0; }

// Indices to delete from a list of n entries: mostly an ascending choice (as
// the view makes them), sometimes any list valid for the removal walk
// (descending, repeated).
IndexList anySubset(Rng& rng, size_t n) {
  IndexList out;
  if (below(rng, 4) == 0) {
    for (size_t length = n, m = size_t(below(rng, 4)); m > 0 && length > 0; --m, --length)
      out.push_back(below(rng, length));
    std::reverse(out.begin(), out.end());  // the walk takes the last entry first
    return out;
  }
  for (size_t i = 0; i < n; ++i)
    if (below(rng, 3) == 0) out.push_back(int(i));
  return out;
}

// One random edit the session can take on its present labels.
using Edit = std::function<void(Project&, Rng&)>;

const std::vector<Edit>& edits() {
  static const std::vector<Edit> all = {
      [](Project& p, Rng& r) { p.addPoint(anyPoint(r), below(r, 3)); },
      [](Project& p, Rng&) { p.deleteLast(); },
      [](Project& p, Rng& r) {
        p.deletePointsText(anySubset(r, count(p.data->points)), anySubset(r, count(p.data->textPoints)));
      },
      [](Project& p, Rng& r) {
        p.deletePolyText(anySubset(r, count(p.data->polys)), anySubset(r, count(p.data->textPoints)));
      },
      [](Project& p, Rng& r) {
        if (const size_t n = count(p.data->polys)) {
          const int i = below(r, n);
          p.deletePolyPoint(i, below(r, (*p.data->polys)[size_t(i)]->size()));
        }
      },
      [](Project& p, Rng& r) {
        if (const size_t n = count(p.data->polys)) {
          const int i = below(r, n);
          const int v = below(r, (*p.data->polys)[size_t(i)]->size());
          for (int k = 0, moves = 1 + below(r, 4); k < moves; ++k) p.dragPolyPoint(i, v, anyPoint(r));
          p.finishEdit();
        }
      },
      [](Project& p, Rng& r) {
        if (const size_t n = count(p.data->textPoints)) {
          const int i = below(r, n);
          for (int k = 0, moves = 1 + below(r, 4); k < moves; ++k) p.dragTextPoint(i, anyPoint(r));
          p.finishEdit();
        }
      },
      [](Project& p, Rng& r) { p.rollPolys(anySubset(r, count(p.data->polys))); },
      [](Project& p, Rng& r) { p.addPoly(*anyPolygon(r), below(r, 3), coin(r)); },
      [](Project& p, Rng& r) {
        if (const size_t n = count(p.data->polys)) p.setPolyType(below(r, n), below(r, 3), coin(r));
      },
      [](Project& p, Rng& r) {
        if (const size_t n = count(p.data->polys)) p.setPolyPoints(below(r, n), anyPolygon(r), coin(r));
      },
      [](Project& p, Rng& r) {
        p.addText(TextPoint::make(below(r, 200), below(r, 200), std::to_string(below(r, 50)), below(r, 2)));
      },
      [](Project& p, Rng&) { p.clearText(); },
      [](Project& p, Rng& r) { p.setImageClass(coin(r) ? OptString() : OptString(std::to_string(below(r, 3)))); },
      [](Project& p, Rng& r) {
        auto points = std::make_shared<PointList>();
        for (int k = 0, n = below(r, 5); k < n; ++k) points->push_back(anyPoint(r));
        p.setPoints(points);
      },
      // A detector run: its points and the status it gives.
      [](Project& p, Rng& r) {
        auto points = std::make_shared<PointList>();
        for (int k = 0, n = below(r, 5); k < n; ++k) points->push_back(anyPoint(r));
        p.setDetectedPoints(points, coin(r) ? Data::StatusUnverified : below(r, 5));
      },
      [](Project& p, Rng& r) { p.setScale0(below(r, 30), gm2d::Ado::ALL); },
      [](Project& p, Rng& r) { p.setScale1(below(r, 30), gm2d::Ado::ALL); },
      [](Project& p, Rng& r) {
        p.setProcessRect(coin(r) ? nullptr : std::make_shared<nme::Rectangle>(below(r, 50), 0, 10, 10));
      },
      [](Project& p, Rng& r) {
        p.setProcessCircle(coin(r) ? nullptr : std::make_shared<Circle>(0, 0, 1 + below(r, 50), 0));
      },
      [](Project& p, Rng&) { p.clearPolys(); },
      [](Project& p, Rng& r) {
        auto polys = std::make_shared<PolyList>();
        for (int k = 0, n = below(r, 3); k < n; ++k) polys->push_back(anyPolygon(r));
        p.setPolys(polys, below(r, 3), coin(r));
      },
      [](Project& p, Rng& r) {
        auto polys = std::make_shared<PolyList>(PolyList{anyPolygon(r)});
        p.setPolyTypes(polys, std::make_shared<IntList>(IntList{below(r, 3)}));
      },
      // An eraser stroke: several joined deletions in one step.
      [](Project& p, Rng& r) {
        p.beginEdit("Erase Points");
        for (int k = 0, n = 1 + below(r, 3); k < n; ++k) {
          if (coin(r))
            p.deletePointsText(anySubset(r, count(p.data->points)), anySubset(r, count(p.data->textPoints)), true);
          else
            p.deletePolyText(anySubset(r, count(p.data->polys)), {}, true);
        }
        p.finishEdit();
      },
  };
  return all;
}

TEST_F(ProjectTest, MixedHistoriesUndoAndRedoToEveryState) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rng rng(seed);
    auto project = open(sample());
    const Data* d = project->data.get();
    auto state = [&] { return d->toJson(); };
    // The labels of each state of the history: done[0] before any step.
    std::vector<std::string> done{state()}, undone;
    for (int round = 0; round < 150; ++round) {
      const int pick = below(rng, edits().size() + 4);
      if (pick >= int(edits().size())) {
        if (coin(rng)) {
          const bool any = done.size() > 1;
          EXPECT_EQ(project->ado->undo().has_value(), any);
          if (any) undone.push_back(done.back()), done.pop_back();
        } else {
          const bool any = !undone.empty();
          EXPECT_EQ(project->ado->redo().has_value(), any);
          if (any) done.push_back(undone.back()), undone.pop_back();
        }
      } else {
        const size_t steps = project->ado->stepCount();
        const auto mark = project->ado->stateMark();
        edits()[size_t(pick)](*project, rng);
        ASSERT_FALSE(project->ado->hasBegun()) << "edit " << pick;
        if (project->ado->stepCount() > steps) {
          done.push_back(state());
          undone.clear();
        } else if (project->ado->stateMark() != mark) {
          done.back() = state();  // merged into the most recent step
          undone.clear();
        }
      }
      ASSERT_EQ(project->ado->stepCount() + 1, done.size()) << "round " << round;
      ASSERT_EQ(state(), done.back()) << "round " << round << ", edit " << pick;
    }
    // Back to the start, and forward to the last state redo reaches.
    const std::string last = undone.empty() ? state() : undone.front();
    while (project->ado->undo()) {
    }
    EXPECT_EQ(state(), done.front());
    while (project->ado->redo()) {
    }
    EXPECT_EQ(state(), last);
  }
}

// Saved after every edit, undo and redo, the label file read by a fresh
// source is what the session shows; a reopened session starts from it.
TEST_F(ProjectTest, SavedAtEveryStepTheLabelFileReadsBackAsShown) {
  for (unsigned seed = 21; seed <= 26; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rng rng(seed);
    auto project = open(sample());
    const std::string file = path("img.pndi");
    for (int round = 0; round < 80; ++round) {
      const int pick = below(rng, edits().size() + 4);
      if (pick >= int(edits().size()))
        coin(rng) ? (void)project->ado->undo() : (void)project->ado->redo();
      else
        edits()[size_t(pick)](*project, rng);
      if (below(rng, 3) == 0) project->data->status = below(rng, 5);
      ASSERT_TRUE(project->save(coin(rng) ? std::optional<int>(below(rng, 5)) : std::nullopt));
      ASSERT_FALSE(project->isEdited());
      const std::string shown = project->data->toJson();
      ASSERT_EQ(SourceInfo::fromDataPath(file)->loadData()->toJson(), shown) << "round " << round << ", edit " << pick;
      if (below(rng, 10) == 0) {
        project = std::make_shared<Project>(SourceInfo::fromDataPath(file), nullptr);
        ASSERT_EQ(project->data->toJson(), shown) << "reopened at round " << round;
      }
    }
  }
}

}  // namespace
}  // namespace projecttest
