#include "settings/SharedObject.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/io/KeepCopy.h"
#include "platform/io/ReadToEnd.h"
#include "platform/io/ReplaceFile.h"
#include "platform/io/Trace.h"
#include "settings/Error.h"
#include "settings/Serializer.h"
#include "settings/StorageFolder.h"
#include "settings/Unserializer.h"

namespace settings {
namespace {

const TypeRegistry*& registryInUse() {
  static const TypeRegistry* registry = nullptr;
  return registry;
}

const TypeRegistry& registry() {
  const TypeRegistry* r = registryInUse();
  return r ? *r : TypeRegistry::program();
}

class StoreResolver : public Resolver {
 public:
  const ClassType* resolveClass(std::string_view name) const override { return SharedObject::resolveClass(name); }
  const EnumType* resolveEnum(std::string_view name) const override { return registry().findEnum(name); }
};

bool existsAt(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

[[noreturn]] void fileFailure(const std::string& what, const std::string& path, int err) {
  throw FileError(what + " " + path + ": " + std::strerror(err));
}

// A name that could lead out of the storage folder is refused.
void checkPathPart(std::string_view part, const char* what) {
  if (part.find('/') != std::string_view::npos || part.find('\\') != std::string_view::npos ||
      part.find("..") != std::string_view::npos || part.find('\0') != std::string_view::npos)
    throw Error("SharedObject - invalid " + std::string(what) + " \"" + std::string(part) + "\"");
}

// A pipe or device put where a record belongs fails at once instead of
// holding the program's start.
std::string readWhole(const std::string& path) {
  using corvane::io::FileReadStep;
  std::string text;
  FileReadStep failed;
  if (const int err = corvane::io::readRegularFile(path, text, failed)) {
    const char* what = failed == FileReadStep::Open   ? "getLocal - cannot open"
                       : failed == FileReadStep::Kind ? "getLocal - not a file:"
                                                      : "getLocal - cannot read";
    fileFailure(what, path, err);
  }
  return text;
}

}  // namespace

SharedObject::SharedObject(std::string name, std::string localPath, Value data)
    : data(std::move(data)), localPath(std::move(localPath)), name(std::move(name)) {}

const TypeRegistry* SharedObject::useTypeRegistry(const TypeRegistry* r) {
  const TypeRegistry* old = registryInUse();
  registryInUse() = r;
  return old;
}

std::string SharedObject::getFilePath(std::string_view name, std::string_view localPath) {
  checkPathPart(name, "record name");
  checkPathPart(localPath, "local path");
  std::string path = storageFolder();
  path += '/';
  path += localPath;
  path += '/';
  path += name;
  path += ".sol";
  return path;
}

const ClassType* SharedObject::resolveClass(std::string_view name) {
  static constexpr std::string_view kOld = "neash.", kNew = "nme.";
  std::string n(name);
  for (size_t at = n.find(kOld); at != std::string::npos; at = n.find(kOld, at + kNew.size()))
    n.replace(at, kOld.size(), kNew);
  return registry().findClass(n);
}

SharedObject SharedObject::getLocal(std::string_view name, std::string_view localPath, bool /*secure*/) {
  const std::string path = getFilePath(name, localPath);
  const std::string text = existsAt(path) ? readWhole(path) : std::string();
  Value data = Value::object();
  FileState state = FileState::Whole;
  if (!text.empty()) {
    static const StoreResolver resolver;
    try {
      Unserializer reader(text);
      reader.setResolver(&resolver);
      // The first value is the record's data as it is, also when it is not
      // an object; what follows it is ignored.
      data = reader.unserialize();
      // The next flush would drop the text after it, and setting a field of
      // a value that is no object replaces that value.
      if (!data.is(Kind::Object) || reader.position() < reader.length()) state = FileState::NotWhole;
    } catch (const std::exception&) {
      corvane::io::trace("Could not unserialize SharedObject");
      state = FileState::Unreadable;
    }
  }
  SharedObject record(std::string(name), std::string(localPath), std::move(data));
  record.fileState_ = state;
  return record;
}

std::string SharedObject::flush(int /*minDiskSpace*/) {
  const std::string text = Serializer::run(data);
  const std::string path = realPath();
  const size_t cut = path.find_last_of("/\\");
  const std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut);
  if (!folder.empty() && !existsAt(folder)) mkdir(folder);
  try {
    // What could not be read, or not read whole, is kept before the record
    // replaces it.
    if (fileState_ != FileState::Whole && existsAt(path)) {
      const char* what = fileState_ == FileState::Unreadable ? "Kept the unreadable settings record as "
                                                             : "Kept the earlier settings record as ";
      corvane::io::trace(what + corvane::io::keepCopyOnce(path));
    }
    fileState_ = FileState::Whole;
    corvane::io::replaceFile(path, text);
  } catch (const corvane::io::FileError& e) {
    throw FileError(std::string("flush - ") + e.what());
  }
  return "FLUSHED";
}

void SharedObject::clear() {
  const std::string path = realPath();
  if (existsAt(path) && ::unlink(path.c_str()) != 0) fileFailure("clear - cannot delete", path, errno);
}

void SharedObject::setProperty(std::string_view field, Value v) {
  if (data.isNull()) return;
  // A file holding a plain value (a damaged record: the program writes only
  // objects) would otherwise keep its owner from ever storing a setting.
  if (!data.is(Kind::Object)) data = Value::object();
  data.setField(field, std::move(v));
}

void SharedObject::mkdir(std::string_view folder) {
  std::string path(folder);
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.empty() || path[0] != '/') path = std::filesystem::current_path().string() + "/" + path;
  std::string sofar = "/";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view part(path.data() + start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (sofar != "/") sofar += '/';
    sofar += part;
    if (!existsAt(sofar) && ::mkdir(sofar.c_str(), 0777) != 0 && errno != EEXIST)
      fileFailure("mkdir - cannot create", sofar, errno);
  }
}

}  // namespace settings
