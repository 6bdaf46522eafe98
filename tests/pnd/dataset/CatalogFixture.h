// Catalog files in a private folder: written by the dataset, read back the
// way the shell reads them (the whole text, parsed, then `fromDynamic`).
#pragma once

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/json/Json.h"
#include "pnd/dataset/Json.h"
#include "tests/pnd/dataset/DatasetFixture.h"

namespace datasettest {

inline std::string readText(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeText(const std::string& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

class CatalogTest : public DatasetTest {
 protected:
  // A dataset for `file` built from the catalog text; `completed` holds what
  // the completion callback said (none: not called).
  pnd::DatasetRef open(const std::string& file, const std::string& text) {
    completed.reset();
    auto ds = pnd::Dataset::create(file);
    ds->fromDynamic(corvane::json::parse(text), file, [this](bool ok) { completed = ok; });
    return ds;
  }
  pnd::DatasetRef open(const std::string& file) { return open(file, readText(file)); }

  // The catalog file's value.
  static hostrt::Dyn parsed(const std::string& file) { return corvane::json::parse(readText(file)); }
  static std::string json(const hostrt::Dyn& v) { return pnd::Json::encode(v); }

  std::optional<bool> completed;
};

// "g:" + name for a group, then its children indented, one line per node.
inline std::string treeText(const pnd::GroupRef& group, const std::string& indent = "") {
  std::string out;
  for (const auto& child : group->children) {
    if (auto g = child->asGroup()) {
      out += indent + "g:" + g->name().value_or("null") + "(" + g->type + ")\n";
      out += treeText(g, indent + " ");
    } else if (auto s = child->asSource()) {
      out += indent + s->imageName.value_or("null") + "|" + s->dataPath + "\n";
    }
  }
  return out;
}

}  // namespace datasettest
