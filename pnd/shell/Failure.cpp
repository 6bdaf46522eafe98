#include "pnd/shell/Failure.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace pnd {

namespace {

// The name without its parameter list and trailing qualifiers: the text up
// to the '(' that opens the last balanced "(...)".
std::string_view withoutParameters(std::string_view name) {
  while (!name.empty() && name.back() != ')') {
    const auto space = name.find_last_of(' ');
    if (space == std::string_view::npos) return name;  // no parameter list
    name = name.substr(0, space);                      // " const", " &&", ...
  }
  int depth = 0;
  for (size_t i = name.size(); i-- > 0;) {
    if (name[i] == ')') ++depth;
    if (name[i] == '(' && --depth == 0) return name.substr(0, i);
  }
  return {};
}

// The last name and its qualifier, split at the last "::" outside template
// brackets; a return type before the qualified name is dropped.
bool splitQualified(std::string_view name, std::string& qualifier, std::string& last) {
  int depth = 0;
  size_t split = std::string_view::npos, start = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '<' || c == '(' || c == '[') ++depth;
    if (c == '>' || c == ')' || c == ']') --depth;
    if (depth != 0) continue;
    if (c == ' ') start = i + 1, split = std::string_view::npos;
    if (c == ':' && i + 1 < name.size() && name[i + 1] == ':') split = i++;
  }
  if (split == std::string_view::npos || split < start) return false;
  qualifier = std::string(name.substr(start, split - start));
  last = std::string(name.substr(split + 2));
  return !qualifier.empty() && !last.empty();
}

std::string baseName(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The demangled name of the function holding the address, or "".
std::string symbolAt(void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_sname) return {};
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), &std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(info.dli_sname);
}

bool sameFunction(const nme::StackItem& a, const nme::StackItem& b) {
  return a.kind == nme::StackItem::Kind::Method && b.kind == a.kind && a.className == b.className &&
         a.method == b.method;
}

}  // namespace

nme::StackItem stackItemForFunction(std::string_view name) {
  nme::StackItem item;
  std::string qualifier, last;
  if (splitQualified(withoutParameters(name), qualifier, last)) {
    item.kind = nme::StackItem::Kind::Method;
    item.className = std::move(qualifier);
    item.method = std::move(last);
  }
  return item;
}

Failure::Failure(const std::string& message, std::source_location where)
    : std::runtime_error(message), where_(where) {
  void* frames[kMaxFrames];
  const int n = backtrace(frames, kMaxFrames);
  // Frame 0 is this constructor.
  if (n > 1) frames_.assign(frames + 1, frames + n);
}

Failure::Failure(const Failure& other)
    : std::runtime_error(other), nme::CarriesCallStack(other), frames_(other.frames_), where_(other.where_) {}

const nme::CallStack& Failure::callStack() const {
  std::call_once(symbolised_, [this] {
    nme::StackItem raised;
    raised.kind = nme::StackItem::Kind::FilePos;
    raised.file = baseName(where_.file_name());
    raised.line = int(where_.line());
    if (where_.column() > 0) raised.column = int(where_.column());
    const nme::StackItem function = stackItemForFunction(where_.function_name());
    if (function.kind == nme::StackItem::Kind::Method) raised.enclosing.push_back(function);
    stack_.push_back(raised);
    bool inRaise = true;  // still in the constructors or the raising function
    for (void* frame : frames_) {
      // The return address lies just past the call: look up the call itself.
      nme::StackItem item = stackItemForFunction(symbolAt(static_cast<char*>(frame) - 1));
      if (inRaise) {
        // The constructors' own frames, and the raising function's, which
        // the file position already names.
        const bool own = item.kind == nme::StackItem::Kind::Method && item.method == "Failure" &&
                         item.className.ends_with("Failure");
        if (own || (!raised.enclosing.empty() && sameFunction(item, raised.enclosing.front()))) continue;
        inRaise = false;
      }
      stack_.push_back(std::move(item));
    }
  });
  return stack_;
}

}  // namespace pnd
