#pragma once
// Remembered values (the file dialogs' last folders, panel values): an
// injected store, in memory until the settings store binds its own.

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace nme {

class Preferences {
 public:
  virtual ~Preferences() = default;
  // The value under the key, "" when none.
  virtual std::string get(const std::string& key) = 0;
  virtual void set(const std::string& key, const std::string& value) = 0;
};

class MemoryPreferences : public Preferences {
 public:
  std::string get(const std::string& key) override {
    std::lock_guard<std::mutex> lock(m_);
    auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second;
  }
  void set(const std::string& key, const std::string& value) override {
    std::lock_guard<std::mutex> lock(m_);
    values_[key] = value;
  }

 private:
  std::mutex m_;
  std::map<std::string, std::string> values_;
};

// The store in use; never null.
std::shared_ptr<Preferences> preferences();
// Binds a store; null restores a fresh in-memory one.
void setPreferences(std::shared_ptr<Preferences> store);

}  // namespace nme
