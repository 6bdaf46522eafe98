/*
 * Exercises whole-file replacement on a real file system: content goes to a hidden temporary
 * beside the target, which is then renamed over it. Each test works in its own folder and looks at
 * both the target and the names left in the folder. A hook that runs between the writing and the
 * rename lets tests see the temporary or fail at that moment. Other tests use a child process or
 * competing threads, and the last one drives the piecewise writer through commit and abandonment.
 */
#include "platform/io/ReplaceFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/KillAtReplace.h"
#include "tests/platform/io/FolderTest.h"

namespace fs = std::filesystem;
using corvane::io::FileError;
using corvane::io::replaceFile;
namespace hooks = corvane::io::testing;

namespace {

using iotest::readText;

class ReplaceFileTest : public iotest::FolderTest {
 protected:
  // The hook is global and may hold references to a test's locals, so it is cleared before another
  // test can trigger it.
  void TearDown() override {
    hooks::setReplaceHook(nullptr);
    FolderTest::TearDown();
  }
};

TEST_F(ReplaceFileTest, WritesAndReplacesWholeFilesLeavingNothingBehind) {
  const std::string path = (dir_ / "labels.crv").string();
  replaceFile(path, std::string(100000, 'a'));
  EXPECT_EQ(readText(path), std::string(100000, 'a'));
  // Going from 100000 bytes to 5 and then to none would show any tail of the old content left
  // behind.
  replaceFile(path, "short");
  EXPECT_EQ(readText(path), "short");
  replaceFile(path, "");
  EXPECT_EQ(readText(path), "");
  replaceFile(path, "unsynced", {.sync = false});
  EXPECT_EQ(readText(path), "unsynced");
  replaceFile(path, "folder left unsynced", {.syncFolder = false});
  EXPECT_EQ(readText(path), "folder left unsynced");
  EXPECT_EQ(names(), std::vector<std::string>{"labels.crv"});
}

// A file whose name is near the file system's limit of 255 bytes is written
// too: the temporary beside it carries as much of the name as fits, cut
// between characters.
TEST_F(ReplaceFileTest, NamesNearTheLengthLimitAreWritten) {
  std::string bee;
  for (int i = 0; i < 83; ++i) bee += "\xE8\x9C\x82";  // 249 bytes of a three-byte character
  // The names are 255, 253 and 245 bytes long. The temporary adds 14 bytes, a leading dot and a
  // 13-byte tail, so at most 241 bytes of a name fit and all three must be cut.
  const std::string names[] = {std::string(251, 'n') + ".crv", bee + ".crv", std::string(241, 'm') + ".crv"};
  std::vector<std::string> temporaries;
  hooks::setReplaceHook([&](const std::string&, const std::string& temp) { temporaries.push_back(temp); });
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    const std::string path = (dir_ / name).string();
    ASSERT_NO_THROW(replaceFile(path, "old"));
    ASSERT_NO_THROW(replaceFile(path, "new"));
    EXPECT_EQ(readText(path), "new");
    ASSERT_FALSE(temporaries.empty());
    const std::string temp = fs::path(temporaries.back()).filename().string();
    EXPECT_LE(temp.size(), 255u);
    EXPECT_EQ(temp[0], '.');
    EXPECT_TRUE(temp.ends_with(".tmp"));
    // The name part is a prefix of the name, whole characters only.
    const std::string part = temp.substr(1, temp.size() - 14);
    EXPECT_EQ(name.compare(0, part.size(), part), 0);
    // A byte of the form 10xxxxxx continues a UTF-8 character, so the first byte left out must not
    // be one. For the three-byte names a cut at 241 would split a character, while 240 bytes hold
    // 80 whole ones.
    EXPECT_TRUE(part.size() == name.size() || (static_cast<unsigned char>(name[part.size()]) & 0xC0) != 0x80);
  }
  // The local array hides the fixture's names(), hence this->.
  EXPECT_EQ(this->names().size(), 3u);  // nothing left behind
}

TEST_F(ReplaceFileTest, PermissionBitsOfAnExistingFileStay) {
  const fs::path path = dir_ / "record.sol";
  replaceFile(path.string(), "one");
  // umask can be read only by setting it, so it is set to 0 and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // A new file gets the usual default mode: with a mask of 022, 0666 becomes 0644.
  EXPECT_EQ(fs::status(path).permissions(), static_cast<fs::perms>(0666 & ~mask));
  for (fs::perms bits : {fs::perms(0600), fs::perms(0640), fs::perms(0755)}) {
    fs::permissions(path, bits);
    replaceFile(path.string(), "two");
    EXPECT_EQ(fs::status(path).permissions(), bits);
  }
}

// The folder is open to everyone, so the child could create a temporary and rename it over either
// file; the refusal has to come from the locked file's own mode.
TEST_F(ReplaceFileTest, AFileTheUserMayNotWriteStaysAsItIs) {
  // The tests run as root, who may write anything: the write runs in a
  // child that has become an ordinary user.
  fs::permissions(dir_, fs::perms(0777));
  const fs::path locked = dir_ / "locked.crv", open = dir_ / "open.crv";
  std::ofstream(locked) << "old";
  std::ofstream(open) << "old";
  fs::permissions(locked, fs::perms(0444));
  fs::permissions(open, fs::perms(0666));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is dropped first, because after setuid the process may no longer change it. Exit
    // code 9 marks a failure to drop either.
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(9);
    int code = 0;
    try {
      replaceFile(locked.string(), "new");
    } catch (const FileError& e) {
      // Bit 1 means the locked file was refused with the exact message, and bit 2 below means the
      // open file was written, so the parent expects 3.
      code |= std::string(e.what()) == "Could not write file " + locked.string() + ": Permission denied" ? 1 : 0;
    }
    try {
      replaceFile(open.string(), "new");
      code |= 2;
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(readText(locked), "old");
  EXPECT_EQ(readText(open), "new");
  EXPECT_EQ(fs::status(locked).permissions(), fs::perms(0444));
}

TEST_F(ReplaceFileTest, WritesThroughSymbolicLinks) {
  fs::create_directories(dir_ / "real");
  fs::create_directories(dir_ / "links");
  std::ofstream(dir_ / "real/a.crv") << "old";
  struct Case {
    const char* link;
    fs::path pointsTo;
    fs::path lands;
  } cases[] = {
      {"links/abs.crv", dir_ / "real/a.crv", dir_ / "real/a.crv"},
      {"links/rel.crv", "../real/a.crv", dir_ / "real/a.crv"},
      {"links/chain.crv", "abs.crv", dir_ / "real/a.crv"},
      {"links/dangling.crv", "../real/new.crv", dir_ / "real/new.crv"},
  };
  // All links exist before the first write, since chain.crv leads through abs.crv.
  for (const Case& c : cases) fs::create_symlink(c.pointsTo, dir_ / c.link);
  for (const Case& c : cases) {
    // Each write stores its own link's name, so three links landing in one file can't pass on
    // content left by an earlier case.
    replaceFile((dir_ / c.link).string(), c.link);
    EXPECT_TRUE(fs::is_symlink(dir_ / c.link)) << c.link;
    EXPECT_EQ(readText(c.lands), c.link) << c.link;
  }
  // The temporaries went beside the file, and none stayed.
  for (const char* folder : {"real", "links"})
    for (const auto& e : fs::directory_iterator(dir_ / folder))
      EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

TEST_F(ReplaceFileTest, FailuresNameTheFileAndLeaveNothing) {
  std::ofstream(dir_ / "file") << "x";
  fs::create_directories(dir_ / "folder");
  // A plain open of a pipe for writing waits for a reader, so the pipe has to be refused rather
  // than opened that way.
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0666), 0);
  struct Case {
    fs::path path;
    const char* reason;
  } cases[] = {
      {dir_ / "missing/labels.crv", "No such file or directory"},
      {dir_ / "file/labels.crv", "Not a directory"},
      {dir_ / "folder", "Is a directory"},
      {dir_ / "pipe", "Not a regular file"},
      {"", "No such file or directory"},
  };
  for (const Case& c : cases) {
    try {
      replaceFile(c.path.string(), "new");
      ADD_FAILURE() << c.path;
    } catch (const FileError& e) {
      EXPECT_EQ(std::string(e.what()), "Could not write file " + c.path.string() + ": " + c.reason);
    }
  }
  // The exact list shows that no temporary stayed and that the missing parent folder was not
  // created.
  EXPECT_EQ(names(), (std::vector<std::string>{"file", "folder", "pipe"}));
  EXPECT_TRUE(fs::is_fifo(dir_ / "pipe"));
  EXPECT_EQ(readText(dir_ / "file"), "x");
  EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
}

TEST_F(ReplaceFileTest, AFailureBeforeTheRenameKeepsTheOldFileAndRemovesTheTemporary) {
  const std::string path = (dir_ / "labels.crv").string();
  replaceFile(path, "old");
  std::string seen;
  // The hook gets the target and the temporary, already holding the new content; throwing from it
  // stands for a failure just before the rename.
  hooks::setReplaceHook([&](const std::string& target, const std::string& temp) {
    EXPECT_EQ(target, path);
    EXPECT_EQ(fs::path(temp).parent_path(), dir_);
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(fs::path(temp).filename().string().rfind(".labels.crv.", 0), 0u) << temp;
    seen = readText(temp);
    throw std::runtime_error("disk gone");
  });
  EXPECT_THROW(
      {
        try {
          replaceFile(path, "new");
        } catch (const std::runtime_error& e) {
          // The inner catch checks that the hook's own exception arrives unchanged, then rethrows
          // it for EXPECT_THROW to see.
          EXPECT_STREQ(e.what(), "disk gone");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(seen, "new");
  EXPECT_EQ(readText(path), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"labels.crv"});
}

TEST_F(ReplaceFileTest, AProcessKilledBeforeTheRenameLeavesTheOldFile) {
  const fs::path path = dir_ / "labels.crv";
  const std::string old = "{\n \"status\": 3\n}";
  replaceFile(path.string(), old);
  // A killed process runs no cleanup, so unlike after the throwing hook above, a temporary may
  // remain.
  ASSERT_TRUE(testsupport::killAtReplace([&] { replaceFile(path.string(), std::string(50000, 'n')); }));
  EXPECT_EQ(readText(path), old);
  // Beside it at most the hidden temporary of the killed write.
  for (const std::string& name : names()) EXPECT_TRUE(name == "labels.crv" || name[0] == '.') << name;
}

TEST_F(ReplaceFileTest, TwoWritersOfOneFileNeverTruncateEachOther) {
  const std::string path = (dir_ / "cache.jpg").string();
  // The texts differ in letter and length, so a mixed, cut or empty read equals neither.
  const std::string texts[2] = {std::string(200000, 'a'), std::string(150000, 'b')};
  // The file exists before the reader starts, so a read that finds nothing counts as torn.
  replaceFile(path, texts[0]);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, failed{0};
  std::thread reader([&] {
    while (!stop) {
      const std::string now = readText(path);
      if (now != texts[0] && now != texts[1]) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 40; ++i) {
        try {
          // What a concurrent reader sees depends on the rename, not on flushing to disk, so sync
          // can be off.
          replaceFile(path, texts[w], {.sync = false});
        } catch (const FileError&) {
          // Failures are counted here because an exception leaving a thread's function would end
          // the whole test program.
          ++failed;
        }
      }
    });
  // The writers are joined before the stop flag is set, so the reader keeps checking through all
  // 80 writes.
  for (auto& t : writers) t.join();
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(names(), std::vector<std::string>{"cache.jpg"});
}

TEST_F(ReplaceFileTest, AFileWrittenInPiecesAppearsOnlyAtTheCommit) {
  const std::string path = (dir_ / "backup.zip").string();
  replaceFile(path, "old");
  {
    corvane::io::ReplacingFile file(path);
    file.write("new ");
    file.write("bytes");
    // The length is the sum of the pieces so far, 4 + 5, before anything is committed.
    EXPECT_EQ(file.length(), 9u);
    EXPECT_EQ(readText(path), "old") << "nothing shows before the commit";
    EXPECT_EQ(names().size(), 2u) << "the temporary beside it";
    file.commit();
  }
  EXPECT_EQ(readText(path), "new bytes");
  EXPECT_EQ(names(), std::vector<std::string>{"backup.zip"});

  {  // dropped without a commit: a cancel or a failure on the way
    // Leaving the scope destroys the uncommitted file object, which must remove its temporary and
    // leave the target alone.
    corvane::io::ReplacingFile file(path);
    file.write("half");
  }
  EXPECT_EQ(readText(path), "new bytes");
  EXPECT_EQ(names(), std::vector<std::string>{"backup.zip"});
}

}  // namespace
