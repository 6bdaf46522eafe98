// Random small networks (convolutions, activation records, additions,
// products, poolings, joins, reshapes, crops and cuts to another node's
// size, branching and rejoining, with
// one to three outputs that other nodes may read too, an output named
// twice) run through the model and compared with every node computed here
// in double precision from its definition.  The model folds, links and
// plans the graph; the values must not depend on any of it, on a second
// run, nor on planning again for other input sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "ActivationReference.h"
#include "GraphTestSupport.h"
#include "tessel/native/graph/TsxModel.h"
#include "tessel/native/layers/Activation.h"
#include "tessel/native/layers/Concat.h"
#include "tessel/native/layers/Crop.h"
#include "tessel/native/layers/Eltwise.h"
#include "tessel/native/layers/Pooling.h"
#include "tessel/native/layers/Reshape.h"

using namespace tessel;

// Named: the area's test files are compiled in batches.
namespace randomnetworks {

// Draws small graphs from a seed, works out node values in double precision and checks the model's
// outputs against them. randomNetwork returns a plain node list; buildModel turns it into a model,
// compute evaluates it recursively and describe prints it for failure traces. They share one
// numbering: an index in the list is also the model's node number, so nodes are added in list
// order. A node reads only nodes with smaller indices, which is what ends compute's recursion. One
// model per seed serves several input heights, while kWidth stays fixed because the reshape
// targets are built from it.
constexpr int64_t kWidth = 7;

// describe uses the enumerator's value as an index into its table of names, so a new kind has to
// go at the same place in both.
enum class Kind { Input, Conv, Activation, Add, Multiply, Pool, Join, Reshape, Crop, CutTo };

struct Node {
  Kind kind;
  std::vector<int32_t> inputs;  // indices into the node list
  int32_t channels = 0;
  int32_t code = 0;             // activation code (Conv: its own; Activation: the record's)
  // The node's width is kWidth - narrower, so 2 means 5 columns; heights need no such field
  // because no kind changes them.
  int32_t narrower = 0;         // columns fewer than the input (crops drop one at the right)
  std::vector<double> weights;  // Conv: [out, in]
};

// Values of one node: [h, w, channels], channels innermost.
struct Values {
  int64_t h = 0, w = 0, c = 0;
  std::vector<double> v;
  double& at(int64_t y, int64_t x, int64_t k) { return v[static_cast<size_t>((y * w + x) * c + k)]; }
  double at(int64_t y, int64_t x, int64_t k) const { return v[static_cast<size_t>((y * w + x) * c + k)]; }
};

// Computes the inputs first and keeps the result in memo, so a node read along several branches is
// evaluated once. memo and done need one entry per node, and an Input node's values have to be in
// memo beforehand.
Values compute(const std::vector<Node>& nodes, size_t i, std::vector<Values>& memo, std::vector<bool>& done) {
  if (done[i]) return memo[i];
  const Node& n = nodes[i];
  std::vector<Values> in;
  for (int32_t j : n.inputs) in.push_back(compute(nodes, static_cast<size_t>(j), memo, done));
  Values out;
  if (n.kind != Kind::Input) {
    out.h = in[0].h, out.w = in[0].w, out.c = n.channels;
    if (n.kind == Kind::Crop) out.w -= 1;
    if (n.kind == Kind::CutTo) out.h = in[1].h, out.w = in[1].w;
    out.v.assign(static_cast<size_t>(out.h * out.w * out.c), 0.0);
  }
  // The loops cover the output size. Crop and CutTo read their first input at the same
  // coordinates, so what they drop lies at the right and the bottom.
  for (int64_t y = 0; y < out.h; ++y)
    for (int64_t x = 0; x < out.w; ++x)
      for (int64_t k = 0; k < out.c; ++k) {
        double r = 0;
        switch (n.kind) {
          case Kind::Input: break;
          case Kind::Conv:
            // A 1x1 convolution: output channel k is the dot product of the pixel's channels with
            // row k of the weights, without a bias, followed by the node's own activation.
            for (int64_t m = 0; m < in[0].c; ++m) r += in[0].at(y, x, m) * n.weights[static_cast<size_t>(k * in[0].c + m)];
            r = graphtest::activated(n.code, r);
            break;
          case Kind::Activation: r = graphtest::activated(n.code, in[0].at(y, x, k)); break;
          case Kind::Add: r = in[0].at(y, x, k) + in[1].at(y, x, k); break;
          case Kind::Multiply: r = in[0].at(y, x, k) * in[1].at(y, x, k); break;
          case Kind::Pool: {
            // Cells outside the image are left out, so padding cannot win even when the values
            // around are negative. The centre is always inside and replaces -INFINITY; at the
            // corner of a 5x7 input four cells take part.
            r = -INFINITY;
            for (int64_t dy = -1; dy <= 1; ++dy)
              for (int64_t dx = -1; dx <= 1; ++dx)
                if (y + dy >= 0 && y + dy < out.h && x + dx >= 0 && x + dx < out.w)
                  r = std::max(r, in[0].at(y + dy, x + dx, k));
            break;
          }
          case Kind::Join: r = k < in[0].c ? in[0].at(y, x, k) : in[1].at(y, x, k - in[0].c); break;
          case Kind::Reshape:
          case Kind::Crop:
          case Kind::CutTo: r = in[0].at(y, x, k); break;
        }
        out.at(y, x, k) = r;
      }
  if (n.kind == Kind::Input) out = memo[i];
  memo[i] = out;
  done[i] = true;
  return out;
}

struct Network {
  std::vector<Node> nodes;
  std::vector<int32_t> outputs;
};

Network randomNetwork(uint32_t seed, int32_t inputChannels) {
  std::mt19937 rng(seed);
  auto pick = [&](int32_t n) { return std::uniform_int_distribution<int32_t>(0, n - 1)(rng); };
  std::uniform_real_distribution<double> weight(-1.0, 1.0);
  Network net;
  net.nodes.push_back({Kind::Input, {}, inputChannels});
  auto conv = [&](int32_t from, int32_t code) {
    Node n{Kind::Conv, {from}, 1 + pick(3), code};
    for (int32_t i = 0; i < net.nodes[static_cast<size_t>(from)].channels * n.channels; ++i) n.weights.push_back(weight(rng));
    net.nodes.push_back(n);
  };
  // Node 1 is the sole reader of the input; the picks below start at index 1, so the input is
  // neither read again nor named as an output.
  conv(0, pick(2));
  const int32_t count = 3 + pick(9);
  for (int32_t i = 0; i < count; ++i) {
    // With size 5, a is one of 1 to 4 in a third of the draws and 3 or 4 otherwise. With size 2
    // the second form could give 0, the input, which max raises to 1.
    const int32_t size = static_cast<int32_t>(net.nodes.size());
    // Later nodes are more likely, so chains grow; any earlier one may be read.
    const int32_t a = pick(3) == 0 ? 1 + pick(size - 1) : std::max(1, size - 1 - pick(2));
    const Node& na = net.nodes[static_cast<size_t>(a)];
    // Copied out because the push_back calls below may reallocate the node list and leave na
    // dangling.
    const int32_t ca = na.channels, narrower = na.narrower;
    // Element-wise partners: the same channels and size; joins: the same
    // size; a cut's reference: as wide or narrower.
    std::vector<int32_t> same, sameSize, narrowerOnes;
    // Node a passes each of these tests itself, so none of the lists is empty and there is
    // something to choose from. b may therefore equal a, giving a node that reads the same input
    // twice.
    for (int32_t j = 1; j < size; ++j) {
      const Node& nj = net.nodes[static_cast<size_t>(j)];
      if (nj.narrower == narrower && nj.channels == ca) same.push_back(j);
      if (nj.narrower == narrower) sameSize.push_back(j);
      if (nj.narrower >= narrower) narrowerOnes.push_back(j);
    }
    auto any = [&](const std::vector<int32_t>& from) { return from[static_cast<size_t>(pick(static_cast<int32_t>(from.size())))]; };
    const int32_t b = any(same);
    switch (pick(10)) {
      case 0: conv(a, pick(3)); break;  // linear, ReLU or sigmoid of its own
      case 1:
      case 2: {
        const int32_t codes[] = {ActivationLinear, ActivationRelu, ActivationSigmoid, ActivationTanh};
        net.nodes.push_back({Kind::Activation, {a}, ca, codes[pick(4)]});
        break;
      }
      case 3: net.nodes.push_back({Kind::Add, {a, b}, ca}); break;
      case 4: net.nodes.push_back({Kind::Multiply, {a, b}, ca}); break;
      case 5: net.nodes.push_back({Kind::Pool, {a}, ca}); break;
      case 6: {
        const int32_t c = any(sameSize);
        const int32_t total = ca + net.nodes[static_cast<size_t>(c)].channels;
        // Keeps nodes at 8 channels or fewer: 6 and 3 would make 9, so a linear convolution with 1
        // to 3 channels is added instead.
        if (total <= 8)
          net.nodes.push_back({Kind::Join, {a, c}, total});
        else
          conv(a, 0);
        break;
      }
      case 7: net.nodes.push_back({Kind::Reshape, {a}, ca}); break;
      case 8:
        // Cropping stops at narrower = 4, so no node is less than 7 - 4 = 3 columns wide; a cut
        // takes over its reference's width and keeps to this as well.
        if (narrower < 4)
          net.nodes.push_back({Kind::Crop, {a}, ca});
        else
          net.nodes.push_back({Kind::Pool, {a}, ca});
        break;
      default: {
        const int32_t reference = any(narrowerOnes);
        net.nodes.push_back({Kind::CutTo, {a, reference}, ca});
        break;
      }
    }
    // The new node's width follows from the input that gives its size: the reference for a cut,
    // the first input otherwise. Left at 0, it would be matched with partners of another width in
    // later rounds.
    Node& added = net.nodes.back();
    const Node& from = net.nodes[static_cast<size_t>(added.inputs[added.kind == Kind::CutTo ? 1 : 0])];
    added.narrower = from.narrower + (added.kind == Kind::Crop ? 1 : 0);
  }
  const int32_t last = static_cast<int32_t>(net.nodes.size()) - 1;
  net.outputs.push_back(last);
  for (int32_t extra = pick(3); extra > 0; --extra) net.outputs.push_back(1 + pick(last));
  return net;
}

// The network as text for failure messages: "n3 = Add(n1, n2)", ...
std::string describe(const Network& net) {
  static const char* const names[] = {"Input", "Conv", "Activation", "Add",  "Multiply",
                                      "Pool",  "Join", "Reshape",    "Crop", "CutTo"};
  std::string text;
  for (size_t i = 1; i < net.nodes.size(); ++i) {
    const Node& n = net.nodes[i];
    text += "n" + std::to_string(i) + " = " + names[static_cast<int>(n.kind)];
    if (n.kind == Kind::Conv || n.kind == Kind::Activation) text += std::to_string(n.code);
    text += "(";
    for (size_t k = 0; k < n.inputs.size(); ++k) text += (k ? ", n" : "n") + std::to_string(n.inputs[k]);
    text += "); ";
  }
  text += "outputs";
  for (int32_t o : net.outputs) text += " n" + std::to_string(o);
  return text;
}

Ref<TsxModel> buildModel(const Network& net) {
  Ref<TsxModel> model(TsxModel::create(nullptr, nullptr));
  for (size_t i = 0; i < net.nodes.size(); ++i) {
    const Node& n = net.nodes[i];
    const std::string name = "n" + std::to_string(i);
    const std::vector<int32_t>& in = n.inputs;
    switch (n.kind) {
      case Kind::Input: model->addInputNode(name); break;
      case Kind::Conv: {
        const int32_t from = net.nodes[static_cast<size_t>(in[0])].channels;
        // The flat order of [out, 1, 1, in] is that of n.weights, so the values are copied
        // straight across. The model gets them rounded to float while compute keeps the doubles, a
        // difference the comparison's tolerance has to absorb.
        Ref<Tensor> w(new Tensor(TensorType::f32, Shape{n.channels, 1, 1, from}));
        float* p = w->cpuWrite<float>();
        for (size_t k = 0; k < n.weights.size(); ++k) p[k] = static_cast<float>(n.weights[k]);
        model->addConvolution(false, name, in[0], w.get(), nullptr, n.code, 1, Padding{0, 0});
        break;
      }
      case Kind::Activation:
        model->addNode(Ref<Layer>(createActivationLayer(n.code)), name, kindActivation + n.code, in);
        break;
      case Kind::Add: model->addNode(Ref<Layer>(Eltwise::create(EltwiseAdd)), name, kindPlain, in); break;
      case Kind::Multiply: model->addNode(Ref<Layer>(Eltwise::create(EltwiseMultiply)), name, kindPlain, in); break;
      case Kind::Pool:
        model->addNode(Ref<Layer>(MaxPool::create(3, 3, 1, 1, Padding{0, 0})), name, kindPlain, in);
        break;
      case Kind::Join: model->addNode(Ref<Layer>(Concat::create(-1)), name, kindConcat, in); break;
      case Kind::Reshape:
        // The target is the input's own shape, which is why compute just copies: narrower = 2 with
        // 4 channels gives {0, 5, 4}, with the height left open.
        model->addNode(Ref<Layer>(Reshape::create({0, kWidth - n.narrower, n.channels})), name, kindAlias, in);
        break;
      case Kind::Crop: model->addNode(Ref<Layer>(Crop::create(1, 0)), name, kindCrop, in, 1, 0); break;
      case Kind::CutTo: model->addNode(Ref<Layer>(Crop::create(0, 0)), name, kindCropTo, in); break;
    }
  }
  model->setOutputLayers(net.outputs);
  return model;
}

TEST(RandomNetworks, EveryOutputIsItsNodesDefinitionWhateverTheGraphFoldsLinksOrShares) {
  constexpr int32_t kChannels = 3;
  struct Size {
    int64_t h, w;
  };
  // One width: a reshape's target fixes every side but the first.
  const Size sizes[] = {{5, kWidth}, {1, kWidth}, {2, kWidth}, {5, kWidth}};
  int32_t rounds = 0;
  for (uint32_t seed = 1; seed <= 2000; ++seed) {
    Network net = randomNetwork(seed, kChannels);
    Ref<TsxModel> model;
    const std::string built = graphtest::failureOf([&] { model = buildModel(net); });
    if (!built.empty()) {
      ADD_FAILURE() << "seed " << seed << ": " << built;
      continue;
    }
    // A generator of its own keeps the input values independent of how many draws the network
    // took; 7919 and its multiples lie above the network seeds, so no seed is used for both.
    std::mt19937 rng(seed * 7919u);
    std::uniform_real_distribution<double> value(-2.0, 2.0);
    for (const Size& s : sizes) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " input " << s.h << "x" << s.w << ": " << describe(net));
      std::vector<Values> memo(net.nodes.size());
      std::vector<bool> done(net.nodes.size(), false);
      Values& x = memo[0];
      x.h = s.h, x.w = s.w, x.c = kChannels;
      Ref<Tensor> input(new Tensor(TensorType::f32, Shape{s.h, s.w, kChannels}));
      float* p = input->cpuWrite<float>();
      for (int64_t i = 0; i < s.h * s.w * kChannels; ++i) {
        p[i] = static_cast<float>(value(rng));
        // Stores the rounded float, not the drawn double, so both sides start from identical
        // numbers.
        x.v.push_back(p[i]);
      }
      done[0] = true;
      for (int run = 0; run < 2; ++run) {
        const std::string ran = graphtest::failureOf([&] { model->run(input, false); });
        if (!ran.empty()) {
          ADD_FAILURE() << "run " << run << ": " << ran;
          break;
        }
        ++rounds;
        for (size_t o = 0; o < net.outputs.size(); ++o) {
          const Values want = compute(net.nodes, static_cast<size_t>(net.outputs[o]), memo, done);
          Ref<Tensor> got = model->getOutput(static_cast<int32_t>(o));
          if (got->shape() != Shape{want.h, want.w, want.c}) {
            ADD_FAILURE() << "run " << run << " output " << o << " (node " << net.outputs[o] << ") of another shape";
            continue;
          }
          const float* g = got->cpuRead<float>();
          int32_t wrong = 0;
          // The tolerance is absolute near zero and relative for large values: 9 may be off by
          // 0.001. The negated comparison makes a NaN count as wrong, and wrong++ is reached only
          // on a mismatch, so at most three are reported per output and run.
          for (size_t i = 0; i < want.v.size(); ++i)
            if (!(std::fabs(g[i] - want.v[i]) <= 1e-4 * (1.0 + std::fabs(want.v[i]))) && wrong++ < 3)
              ADD_FAILURE() << "run " << run << " output " << o << " (node " << net.outputs[o] << ") element " << i
                            << ": " << g[i] << " against " << want.v[i];
        }
      }
    }
  }
  EXPECT_GT(rounds, 0);
}

}  // namespace randomnetworks
