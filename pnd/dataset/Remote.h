#pragma once
// Where a dataset's images come from: the local file system, a network
// folder, or a cloud store given by an access key id and a secret access key.
//
// The secret is kept because a catalog may carry it, but no text form, trace,
// error text or record made from a Remote shows it: only `secretAccessKey()`
// hands it out, and nothing in the program calls that to write it anywhere.

#include <string>
#include <string_view>

namespace pnd {

class Remote {
 public:
  // X(case): the cases in index order.
#define PND_REMOTE_CASES(X) \
  X(LocalDir)               \
  X(NetworkDir)             \
  X(Aws)
#define PND_REMOTE_CASE(name) name,
  enum class Case { PND_REMOTE_CASES(PND_REMOTE_CASE) };
#undef PND_REMOTE_CASE

  static Remote LocalDir() { return Remote(Case::LocalDir); }
  static Remote NetworkDir(std::string dir) { return Remote(Case::NetworkDir, std::move(dir)); }
  static Remote Aws(std::string accessKeyId, std::string secretAccessKey) {
    return Remote(Case::Aws, std::move(accessKeyId), std::move(secretAccessKey));
  }

  Case kind() const { return kind_; }
  int index() const { return static_cast<int>(kind_); }
  std::string_view caseName() const;
  // The folder of NetworkDir; "" otherwise.
  const std::string& dir() const { return kind_ == Case::NetworkDir ? first_ : empty(); }
  // The access key id of Aws; "" otherwise.
  const std::string& accessKeyId() const { return kind_ == Case::Aws ? first_ : empty(); }
  // The secret access key of Aws; "" otherwise.  Never for display or files.
  const std::string& secretAccessKey() const { return secret_; }

  // "LocalDir", "NetworkDir(<dir>)", "Aws(<access key id>)".
  std::string toString() const;

  bool operator==(const Remote& o) const {
    return kind_ == o.kind_ && first_ == o.first_ && secret_ == o.secret_;
  }

 private:
  explicit Remote(Case kind, std::string first = {}, std::string secret = {})
      : kind_(kind), first_(std::move(first)), secret_(std::move(secret)) {}
  static const std::string& empty();

  Case kind_;
  std::string first_;
  std::string secret_;
};

}  // namespace pnd
