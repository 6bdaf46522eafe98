// Settings records and their files, in a storage folder of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <fstream>
#include <regex>
#include <sstream>

#include "TestTypes.h"
#include "platform/io/ReplaceFile.h"
#include "platform/io/Trace.h"
#include "support/KillAtReplace.h"
#include "settings/Error.h"
#include "settings/SharedObject.h"
#include "settings/StorageFolder.h"

namespace settings {
namespace {

namespace fs = std::filesystem;

class SharedObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-settings-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    folder_ = root_ + "/data/Pendry/Corvane";  // missing until the first flush
    oldProvider_ = setStorageFolderProvider([this] { return folder_; });
    // Lines are kept whole; traced_ holds their messages, behind the
    // program's "<file>:<line>: " prefix.
    oldSink_ = corvane::io::setTraceSink([this](const std::string& line) {
      lines_.push_back(line);
      const size_t colon = line.find(": ");
      traced_.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
    });
    oldRegistry_ = SharedObject::useTypeRegistry(&testing::TestTypes::get().registry);
  }
  void TearDown() override {
    setStorageFolderProvider(oldProvider_);
    corvane::io::setTraceSink(oldSink_);
    SharedObject::useTypeRegistry(oldRegistry_);
    fs::remove_all(root_);
  }

  std::string recordFile(const std::string& name) const { return folder_ + "//" + name + ".sol"; }
  void writeFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The record read from a file holding `text`.
  SharedObject readRecord(const std::string& text) {
    writeFile(recordFile("init"), text);
    return SharedObject::getLocal("init");
  }

  std::string root_, folder_;
  std::vector<std::string> lines_, traced_;
  StorageFolderProvider oldProvider_;
  corvane::io::TraceSink oldSink_;
  const TypeRegistry* oldRegistry_ = nullptr;
};

TEST_F(SharedObjectTest, MissingRecordIsAnEmptyObjectAndFlushCreatesTheFolders) {
  SharedObject init = SharedObject::getLocal("init");
  EXPECT_EQ(init.realPath(), folder_ + "//init.sol");
  EXPECT_EQ(init.name, "init");
  EXPECT_EQ(init.localPath, "");
  ASSERT_TRUE(init.data.is(Kind::Object));
  EXPECT_TRUE(init.data.asObject().fields.empty());
  EXPECT_FALSE(fs::exists(folder_));

  EXPECT_EQ(init.flush(), "FLUSHED");
  EXPECT_EQ(fileText(folder_ + "/init.sol"), "og");
  EXPECT_TRUE(traced_.empty());
  // No temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(SharedObjectTest, FirstRunRecordRoundTrips) {
  SharedObject init = SharedObject::getLocal("init");
  init.setProperty("dataCreated", true);
  EXPECT_EQ(init.flush(42), "FLUSHED");
  EXPECT_EQ(fileText(recordFile("init")), "oy11:dataCreatedtg");

  SharedObject again = SharedObject::getLocal("init", "", true);
  EXPECT_TRUE(again.data.field("dataCreated").asBool());

  // Two fetches are independent; the last flush wins.
  SharedObject other = SharedObject::getLocal("init");
  again.data.setField("dataCreated", false);
  again.flush();
  other.flush();
  EXPECT_EQ(fileText(recordFile("init")), "oy11:dataCreatedtg");
}

TEST_F(SharedObjectTest, UnreadableTextGivesAnEmptyObjectAndKeepsTheFile) {
  const std::vector<std::string> unreadable = {
      "oy3:abc",        // cut short
      "cy3:Foog",       // a class the registry does not hold
      "xy4:boom",       // a raised value
      "au-5h",          // a negative null run
      std::string(5000, 'o'),  // nested too deep
      "\xFF\xFE",       // not even text
  };
  for (const auto& text : unreadable) {
    traced_.clear();
    lines_.clear();
    const SharedObject rec = readRecord(text);
    ASSERT_TRUE(rec.data.is(Kind::Object)) << text;
    EXPECT_TRUE(rec.data.asObject().fields.empty()) << text;
    EXPECT_EQ(traced_, std::vector<std::string>{"Could not unserialize SharedObject"}) << text;
    // A diagnostic line like every other: the store's file and line first.
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines_[0], std::regex("SharedObject\\.cpp:[0-9]+: Could not unserialize SharedObject")))
        << lines_[0];
    EXPECT_EQ(fileText(recordFile("init")), text);
  }
}

// The owner's flush replaces an unreadable record; what the file held is kept
// beside it first, once.  A record read well is flushed without a copy.
TEST_F(SharedObjectTest, FlushOverAnUnreadableRecordKeepsItFirst) {
  SharedObject rec = readRecord("oy3:abc");
  rec.setProperty("lastDirectory", Value(std::string("/data")));
  EXPECT_EQ(rec.flush(), "FLUSHED");
  EXPECT_EQ(fileText(recordFile("init") + ".bak"), "oy3:abc");
  EXPECT_EQ(traced_.back(), "Kept the unreadable settings record as " + recordFile("init") + ".bak");
  EXPECT_EQ(SharedObject::getLocal("init").data.field("lastDirectory").asString(), "/data");
  rec.flush();
  SharedObject::getLocal("init").flush();
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 2);
}

// A damaged record that cannot be replaced (a file the user may not write,
// a full disk) is read as unreadable at every fetch: each owner's flush
// keeps it again, but one copy of the same bytes is enough.  A copy of
// other bytes already there is never written over.
TEST_F(SharedObjectTest, ADamagedRecordThatCannotBeReplacedIsKeptOnce) {
  writeFile(recordFile("init") + ".bak", "oy1:b");  // an earlier damage, other bytes
  writeFile(recordFile("init"), "oy3:abc");
  corvane::io::testing::setReplaceHook([](const std::string& target, const std::string&) {
    if (fs::path(target).filename() == "init.sol")
      throw corvane::io::FileError("Could not write file " + target + ": Permission denied");
  });
  for (int save = 0; save < 3; ++save) {
    SCOPED_TRACE(save);
    traced_.clear();
    SharedObject rec = SharedObject::getLocal("init");
    rec.setProperty("lastDirectory", Value(std::string("/data")));
    EXPECT_THROW(rec.flush(), FileError);
    EXPECT_EQ(traced_.back(), "Kept the unreadable settings record as " + recordFile("init") + ".bak1");
  }
  corvane::io::testing::setReplaceHook(nullptr);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"init.sol", "init.sol.bak", "init.sol.bak1"}));
  EXPECT_EQ(fileText(recordFile("init") + ".bak"), "oy1:b");
  EXPECT_EQ(fileText(recordFile("init") + ".bak1"), "oy3:abc");

  // Once the record can be written, the flush replaces it, still with no
  // further copy.
  SharedObject rec = SharedObject::getLocal("init");
  rec.setProperty("lastDirectory", Value(std::string("/data")));
  EXPECT_EQ(rec.flush(), "FLUSHED");
  EXPECT_EQ(fileText(recordFile("init")), "oy13:lastDirectoryy7:%2Fdatag");
  EXPECT_FALSE(fs::exists(recordFile("init") + ".bak2"));
}

// A record read well but not whole (a first value that is no object, which
// setting a field replaces, or text after the first value) loses that text
// at the owner's flush: the file is kept beside it first, as an unreadable
// one is.
TEST_F(SharedObjectTest, FlushOverARecordNotReadWholeKeepsItFirst) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"a first character damaged into a null", "noy13:lastDirectoryy5:%2Fdatag"},
      {"a plain number", "i5"},
      {"an array", "ay1:ah"},
      {"a second record after the first", "oy1:atgoy13:lastDirectoryy5:%2Fdatag"},
      {"a line break after the record", "oy1:atg\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder_);
    traced_.clear();
    SharedObject rec = readRecord(c.text);
    EXPECT_TRUE(traced_.empty());
    if (rec.data.isNull()) rec.data = Value::object();  // as the program's owners do
    rec.setProperty("exportName", Value(std::string("/reports")));
    EXPECT_EQ(rec.flush(), "FLUSHED");
    EXPECT_EQ(fileText(recordFile("init") + ".bak"), c.text);
    ASSERT_FALSE(traced_.empty());
    EXPECT_EQ(traced_.back(), "Kept the earlier settings record as " + recordFile("init") + ".bak");
    EXPECT_EQ(SharedObject::getLocal("init").data.field("exportName").asString(), "/reports");
    // Once: the record written now is read whole.
    SharedObject::getLocal("init").flush();
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 2);
  }
}

TEST_F(SharedObjectTest, AValueThatIsNotAnObjectIsTakenAsRead) {
  const SharedObject number = readRecord("i5");
  ASSERT_TRUE(number.data.is(Kind::Int));
  EXPECT_EQ(number.data.asInt(), 5);
  const SharedObject list = readRecord("ay1:ah");
  ASSERT_TRUE(list.data.is(Kind::Array));
  EXPECT_EQ(list.data.asArray().items.size(), 1u);
  EXPECT_EQ(list.data.asArray().items[0].asString(), "a");
  EXPECT_TRUE(traced_.empty());

  // Such a record has no fields: reading one gives null.  Setting one makes
  // the record an object again (nothing written until the flush), so the
  // program can still store its settings over a damaged file.
  SharedObject rec = readRecord("i5");
  EXPECT_TRUE(rec.data.field("dataCreated").isNull());
  rec.setProperty("dataCreated", true);
  EXPECT_EQ(fileText(recordFile("init")), "i5");
  EXPECT_TRUE(rec.data.field("dataCreated").asBool());
  EXPECT_EQ(rec.flush(), "FLUSHED");
  EXPECT_EQ(fileText(recordFile("init")), "oy11:dataCreatedtg");
}

TEST_F(SharedObjectTest, ReadsTheFirstValueAndIgnoresWhatFollows) {
  const SharedObject empty = readRecord("");
  EXPECT_TRUE(empty.data.asObject().fields.empty());
  const SharedObject trailing = readRecord("oggarbage");
  EXPECT_TRUE(trailing.data.asObject().fields.empty());
  const SharedObject dialogs = readRecord("oy13:lastDirectoryy11:%2Fhome%2Fxgtail");
  EXPECT_EQ(dialogs.data.field("lastDirectory").asString(), "/home/x");
  EXPECT_TRUE(traced_.empty());
}

TEST_F(SharedObjectTest, AHandWrittenRecordReadsAndIsWrittenBackUnchanged) {
  // Two dialog panels: nested objects, an encoded blank, a float, a run of
  // three nulls and a repeated string.
  const std::string text =
      "oy8:selectByoy6:statusi3y5:labely14:Capped%20cellsgy13:exportSubrectoy5:widthd640.5y4:fullty4:sizeai1u3i4h"
      "y4:nameR0gg";
  writeFile(recordFile("panelData"), text);
  SharedObject panels = SharedObject::getLocal("panelData");
  EXPECT_TRUE(traced_.empty());
  const Value selectBy = panels.data.field("selectBy");
  EXPECT_EQ(selectBy.field("status").asInt(), 3);
  EXPECT_EQ(selectBy.field("label").asString(), "Capped cells");
  const Value subrect = panels.data.field("exportSubrect");
  EXPECT_EQ(subrect.field("width").asFloat(), 640.5);
  EXPECT_TRUE(subrect.field("full").asBool());
  const auto& size = subrect.field("size").asArray().items;
  ASSERT_EQ(size.size(), 5u);
  EXPECT_EQ(size[0].asInt(), 1);
  EXPECT_TRUE(size[1].isNull() && size[2].isNull() && size[3].isNull());
  EXPECT_EQ(size[4].asInt(), 4);
  EXPECT_EQ(subrect.field("name").asString(), "selectBy");

  EXPECT_EQ(panels.flush(), "FLUSHED");
  EXPECT_EQ(fileText(recordFile("panelData")), text);
}

// Records holding every kind of value the records may carry, written by
// hand in the writer's own form: read without complaint, the values as
// written, and flushed back byte for byte.
TEST_F(SharedObjectTest, HandWrittenRecordsOfEveryKindAreWrittenBackByteForByte) {
  struct Case {
    const char* what;
    std::string text;
    std::function<void(const Value&)> check;
  } cases[] = {
      {"numbers in every form",
       "oy4:zerozy3:negi-2147483648y3:bigd1e+20y4:tinyd1.5e-07y5:thirdd0.333333333333333y11:twoFiftySixd256"
       "y8:minusTwod-2y3:nanky4:ninfmy4:pinfpy3:e15d1e+15y3:e14d123456789012345g",
       [](const Value& d) {
         EXPECT_EQ(d.field("neg").asInt(), std::numeric_limits<int32_t>::min());
         EXPECT_EQ(d.field("tiny").asFloat(), 1.5e-7);
         EXPECT_EQ(d.field("twoFiftySix").asFloat(), 256.0);
         EXPECT_TRUE(std::isnan(d.field("nan").asFloat()));
         EXPECT_EQ(d.field("ninf").asFloat(), -std::numeric_limits<double>::infinity());
         EXPECT_EQ(d.field("e14").asFloat(), 123456789012345.0);
       }},
      {"texts with every escape",
       "oy5:blanky5:a%20by5:tildey3:%7Ey6:accenty6:%C3%A9y3:cjky18:%E6%97%A5%E6%9C%ACy5:emojiy12:%F0%9F%98%80"
       "y4:kepty11:A-z_0.!'()*y4:ctrly17:tab%09nl%0Anul%00y3:pcty9:100%25%2By5:emptyy0:y5:againR1g",
       [](const Value& d) {
         EXPECT_EQ(d.field("cjk").asString(), "\xE6\x97\xA5\xE6\x9C\xAC");
         EXPECT_EQ(d.field("emoji").asString(), "\xF0\x9F\x98\x80");
         EXPECT_EQ(d.field("ctrl").asString(), std::string("tab\tnl\nnul\0", 11));
         EXPECT_EQ(d.field("pct").asString(), "100%+");
         EXPECT_EQ(d.field("again").asString(), "a b");
       }},
      {"lists, a date, the three maps, bytes, empty and nested ones",
       "oy4:listli1y1:xlhhy4:datev1702651234567y4:smapby13:C%3A%5Cframesi2y9:caf%C3%A9ny0:R1hy4:imapq:-3y5:minus"
       ":0t:2147483647d0.25hy4:omapMy1:ki1i7lhogahhy5:bytess7:aGVsbG8y4:nones0:y3:arrau3i1nhy6:emptyAahy6:emptyOog"
       "y6:nestedoy1:aoy1:boy1:caahhgggg",
       [](const Value& d) {
         EXPECT_EQ(d.field("date").asDate().ms, 1702651234567.0);
         const auto& sm = d.field("smap").asStringMap().entries;
         EXPECT_EQ(sm.get("C:\\frames").asInt(), 2);
         EXPECT_TRUE(sm.has("caf\xC3\xA9"));
         EXPECT_EQ(sm.get("").asString(), "x");
         const auto& im = d.field("imap").asIntMap().entries;
         EXPECT_EQ(im.at(-3).asString(), "minus");
         EXPECT_EQ(im.at(2147483647).asFloat(), 0.25);
         EXPECT_EQ(d.field("omap").asObjectMap().size(), 3u);
         const auto& bytes = d.field("bytes").asBytes().data;
         EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hello");
         EXPECT_EQ(d.field("arr").asArray().items.size(), 5u);
         EXPECT_TRUE(d.field("nested").field("a").field("b").field("c").asArray().items[0].is(Kind::Array));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    traced_.clear();
    writeFile(recordFile("panelData"), c.text);
    SharedObject record = SharedObject::getLocal("panelData");
    EXPECT_TRUE(traced_.empty());
    c.check(record.data);
    EXPECT_EQ(record.flush(), "FLUSHED");
    EXPECT_EQ(fileText(recordFile("panelData")), c.text);
    EXPECT_FALSE(fs::exists(recordFile("panelData") + ".bak"));
  }
}

// Records another writer may have written in forms the reader allows but
// the writer never gives: read as the format says, flushed in the writer's
// one form.
TEST_F(SharedObjectTest, OtherWritersFormsAreFlushedInTheWritersForm) {
  struct Case {
    const char* what;
    const char* text;
    const char* flushed;
  } cases[] = {
      {"a plus for a blank, lower-case hexadecimal, a repeated string",
       "oy11:datasetnamey13:%2fhome%2fa+by10:backupnameR1g",
       "oy11:datasetnamey15:%2Fhome%2Fa%20by10:backupnameR1g"},
      {"lower-case hexadecimal of a character beyond ASCII", "oy1:ay6:%c3%a9g", "oy1:ay6:%C3%A9g"},
      {"nulls one by one in an array", "oy1:aanni1hg", "oy1:aau2i1hg"},
      {"numbers in other spellings", "oy1:ai0y1:bd3y1:cd1e2y1:dd0.50y1:ed-0g", "oy1:azy1:bi3y1:ci100y1:dd0.5y1:ezg"},
      {"a name given twice keeps the last value", "oy1:ai1R0i2g", "oy1:ai2g"},
      {"text after the record", "oy1:atgtrailing", "oy1:atg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    traced_.clear();
    writeFile(recordFile("fileOpen"), c.text);
    SharedObject record = SharedObject::getLocal("fileOpen");
    EXPECT_TRUE(traced_.empty());
    EXPECT_EQ(record.flush(), "FLUSHED");
    EXPECT_EQ(fileText(recordFile("fileOpen")), c.flushed);
  }
}

TEST_F(SharedObjectTest, ClearDeletesTheFileButKeepsTheData) {
  SharedObject rec = SharedObject::getLocal("fileOpen");
  rec.clear();  // no file: nothing happens
  rec.setProperty("imageDirectory", "/photos");
  rec.flush();
  ASSERT_TRUE(fs::exists(recordFile("fileOpen")));
  rec.clear();
  EXPECT_FALSE(fs::exists(recordFile("fileOpen")));
  EXPECT_TRUE(SharedObject::getLocal("fileOpen").data.asObject().fields.empty());
  EXPECT_EQ(rec.data.field("imageDirectory").asString(), "/photos");
  rec.flush();
  EXPECT_EQ(SharedObject::getLocal("fileOpen").data.field("imageDirectory").asString(), "/photos");
}

TEST_F(SharedObjectTest, SetPropertyDoesNothingWhileDataIsNull) {
  SharedObject rec("panelData", "", Value());
  rec.setProperty("exportDetection", 1);
  EXPECT_TRUE(rec.data.isNull());
}

TEST_F(SharedObjectTest, OldKitClassNamesResolveUnderTheNewName) {
  EXPECT_EQ(SharedObject::resolveClass("neash.display.Thing"), testing::TestTypes::get().thing);
  EXPECT_EQ(SharedObject::resolveClass("nme.display.Thing"), testing::TestTypes::get().thing);
  EXPECT_EQ(SharedObject::resolveClass("display.Thing"), nullptr);
  EXPECT_EQ(SharedObject::resolveClass(""), nullptr);

  TypeRegistry r;
  const ClassType& twice = r.addClass({.name = "nme.nme.X"});
  SharedObject::useTypeRegistry(&r);
  EXPECT_EQ(SharedObject::resolveClass("neash.neash.X"), &twice);
  SharedObject::useTypeRegistry(&testing::TestTypes::get().registry);

  const SharedObject layout = readRecord("oy1:acy19:neash.display.Thingy1:vi7gg");
  EXPECT_EQ(layout.data.field("a").field("v").asInt(), 7);
  EXPECT_TRUE(traced_.empty());
}

TEST_F(SharedObjectTest, NamesThatLeaveTheStorageFolderAreRefused) {
  for (const char* bad : {"../init", "a/b", "a\\b", "..", "x..y"}) {
    EXPECT_THROW(SharedObject::getLocal(bad), Error) << bad;
    EXPECT_THROW(SharedObject::getLocal("init", bad), Error) << bad;
  }
  SharedObject forged("../escape", "", Value::object());
  EXPECT_THROW(forged.flush(), Error);
  EXPECT_FALSE(fs::exists(root_ + "/data/Pendry/escape.sol"));
}

TEST_F(SharedObjectTest, LocalPathIsASubFolder) {
  SharedObject rec = SharedObject::getLocal("layout", "docks");
  EXPECT_EQ(rec.realPath(), folder_ + "/docks/layout.sol");
  rec.flush();
  EXPECT_EQ(fileText(folder_ + "/docks/layout.sol"), "og");
}

TEST_F(SharedObjectTest, FailedFlushKeepsThePreviousFile) {
  SharedObject rec = SharedObject::getLocal("init");
  rec.setProperty("dataCreated", true);
  rec.flush();

  // A value that cannot be written fails before any file is touched.
  rec.setProperty("callback", Value::function([](const std::vector<Value>&) { return Value(); }));
  EXPECT_THROW(rec.flush(), Error);
  EXPECT_EQ(fileText(recordFile("init")), "oy11:dataCreatedtg");

  // A file-system failure between writing and replacing is reported as
  // such and loses nothing, not even a temporary.
  rec.data.asObject().fields.remove("callback");
  rec.setProperty("dataCreated", false);
  corvane::io::testing::setReplaceHook([](const std::string& target, const std::string&) {
    throw corvane::io::FileError("Could not write file " + target + ": No space left on device");
  });
  try {
    rec.flush();
    ADD_FAILURE() << "flush succeeded";
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()), "flush - Could not write file " + recordFile("init") + ": No space left on device");
  }
  corvane::io::testing::setReplaceHook(nullptr);
  EXPECT_EQ(fileText(recordFile("init")), "oy11:dataCreatedtg");
  for (const auto& e : fs::directory_iterator(folder_)) EXPECT_EQ(e.path().filename(), "init.sol");
}

TEST_F(SharedObjectTest, ProcessKilledWhileFlushingLeavesThePreviousRecord) {
  SharedObject rec = SharedObject::getLocal("init");
  rec.setProperty("dataCreated", true);
  rec.flush();
  rec.setProperty("dataCreated", false);
  rec.setProperty("imageDirectory", Value(std::string(20000, 'p')));
  ASSERT_TRUE(testsupport::killAtReplace([&] { rec.flush(); }));
  EXPECT_EQ(fileText(recordFile("init")), "oy11:dataCreatedtg");
  EXPECT_TRUE(SharedObject::getLocal("init").data.field("dataCreated").asBool());
  // Nothing under another visible name: at most the killed write's hidden
  // temporary.
  for (const auto& e : fs::directory_iterator(folder_)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "init.sol" || name[0] == '.') << name;
  }
  // The next flush goes through.
  rec.flush();
  EXPECT_FALSE(SharedObject::getLocal("init").data.field("dataCreated").asBool());
}

TEST_F(SharedObjectTest, FileSystemFailuresReachTheCaller) {
  fs::create_directories(recordFile("init"));  // a folder where the file should be
  EXPECT_THROW(SharedObject::getLocal("init"), FileError);
  SharedObject rec("init", "", Value::object());
  EXPECT_THROW(rec.flush(), FileError);

  // A file where a folder should be.
  writeFile(root_ + "/blocked", "x");
  setStorageFolderProvider([this] { return root_ + "/blocked/Corvane"; });
  EXPECT_THROW(SharedObject::getLocal("init").flush(), FileError);
}

TEST_F(SharedObjectTest, MkdirCreatesEveryLevelWithoutChangingTheWorkingFolder) {
  const fs::path cwd = fs::current_path();
  SharedObject::mkdir(root_ + "\\a\\.\\b//c/");
  EXPECT_TRUE(fs::is_directory(root_ + "/a/b/c"));
  SharedObject::mkdir(root_ + "/a/b/c");  // all present: nothing to do
  EXPECT_EQ(fs::current_path(), cwd);
}

TEST(StorageFolderTest, DefaultFollowsXdgDataHome) {
  struct Env {
    std::string name;
    std::string old;
    bool had;
    explicit Env(const char* n) : name(n), had(std::getenv(n) != nullptr) {
      if (had) old = std::getenv(n);
    }
    ~Env() {
      if (had) {
        setenv(name.c_str(), old.c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  } xdg("XDG_DATA_HOME"), home("HOME");
  setenv("HOME", "/home/u", 1);
  setenv("XDG_DATA_HOME", "/xdg", 1);
  EXPECT_EQ(defaultStorageFolder(), "/xdg/Pendry/Corvane");
  setenv("XDG_DATA_HOME", "relative", 1);
  EXPECT_EQ(defaultStorageFolder(), "/home/u/.local/share/Pendry/Corvane");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(defaultStorageFolder(), "/home/u/.local/share/Pendry/Corvane");
  EXPECT_EQ(storageFolder(), defaultStorageFolder());
}

// What stands at a record's path but is no file fails the read as a file
// failure, which the owners trace: a pipe there held the start for good.
TEST_F(SharedObjectTest, SomethingThatIsNoFileFailsTheReadWithoutWaiting) {
  fs::create_directories(folder_);
  const std::string path = recordFile("init");
  const std::function<void()> placings[] = {
      [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
      [&] { fs::create_directory(path); },
  };
  for (size_t i = 0; i < std::size(placings); ++i) {
    SCOPED_TRACE(i);
    fs::remove_all(path);
    placings[i]();
    EXPECT_THROW(SharedObject::getLocal("init"), FileError);
  }
  fs::remove_all(path);
}


}  // namespace
}  // namespace settings
