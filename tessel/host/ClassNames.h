// The class-name tables of the classification and detection heads.  Both
// are committed data compiled into the program (tessel/host/classnames/,
// written once by tools/classnames/make_class_tables.py), never fetched:
// - CocoClasses: the 80 object category names of the COCO 2017 detection
//   annotations, in category-id order ("person" ... "toothbrush").
// - ImageNet: the ILSVRC-2012 synset-words list without the synset
//   identifiers, in identifier order ("tench, Tinca tinca" ... "toilet
//   tissue, toilet paper, bathroom tissue"); its repeated names are part of
//   it (two entries "crane", "maillot" beside "maillot, tank suit").
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tessel {

using ClassNameList = std::shared_ptr<const std::vector<std::string>>;

struct CocoClasses {
  // The one shared list (made on first use, never changed).
  static const ClassNameList& names();
};

struct ImageNet {
  static const ClassNameList& names();
};

}  // namespace tessel
