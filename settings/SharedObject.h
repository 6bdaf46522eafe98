// Settings records: named values kept as files in the application storage
// folder, one file per record holding the serialization text of its data.
//
// A record is read whole by `getLocal` and written whole by `flush`; nothing is
// cached in between.  Owners fetch, change and flush their record within one
// handler, on the main thread.
#pragma once

#include <string>
#include <string_view>

#include "settings/Types.h"
#include "settings/Value.h"

namespace settings {

class SharedObject {
 public:
  // Only stores its arguments; getLocal is the way to a record.
  SharedObject(std::string name, std::string localPath, Value data);

  // The record of that name as its file holds it now: the first value of its
  // text as read (an object normally, but whatever value it is), or a new
  // empty object when the file is missing or empty, or when its text is
  // unreadable (then the line "Could not unserialize SharedObject" is traced).
  // `secure` has no effect.  A name or local path holding "/", "\" or ".."
  // throws settings::Error; a file that exists but cannot be read throws
  // settings::FileError.
  static SharedObject getLocal(std::string_view name, std::string_view localPath = {}, bool secure = false);

  // Writes the record's file and answers "FLUSHED", through the program's
  // crash-safe writer (a hidden temporary in the same folder, renamed over
  // the record's file), so the old content survives any failure.  Missing
  // folders are created.  A file this record's getLocal could not read is
  // first kept beside itself ("<name>.sol.bak", ".bak1" ...; traced "Kept
  // the unreadable settings record as " and the copy's path), and so is one
  // it read but not whole: a first value that is no object, or text after
  // it ("Kept the earlier settings record as ").
  // `minDiskSpace` has no effect.  A value that cannot be written throws
  // settings::Error before any file is touched; a file-system failure throws
  // settings::FileError.
  std::string flush(int minDiskSpace = 0);

  // Deletes the record's file when it exists; `data` keeps its fields.
  void clear();

  // Sets a field of `data` (nothing while data is null; data read from the
  // file as a value without fields is first replaced by an empty object);
  // does not write.
  void setProperty(std::string_view field, Value v);

  std::string get_realPath() const { return getFilePath(name, localPath); }
  std::string realPath() const { return get_realPath(); }

  // Storage folder, "/", local path, "/", name, ".sol": the record "init"
  // is the storage folder followed by "//init.sol".
  static std::string getFilePath(std::string_view name, std::string_view localPath);
  // Creates the missing folders of an absolute folder path level by level
  // (a relative path is taken from the working folder, which is never
  // changed).
  static void mkdir(std::string_view folder);
  // The store's class lookup: "neash." anywhere in the name reads as "nme.".
  static const ClassType* resolveClass(std::string_view name);

  // The registry the store resolves names with (the program's unless set).
  // Returns the one in use before.
  static const TypeRegistry* useTypeRegistry(const TypeRegistry* registry);

  Value data;
  std::string localPath;
  std::string name;

 private:
  // What getLocal found in the file: text read whole (or none), text it
  // could not read, or text that the next flush would not write back (a
  // first value that is no object, or more text after it).
  enum class FileState { Whole, Unreadable, NotWhole };
  FileState fileState_ = FileState::Whole;
};

}  // namespace settings
