// Finding, loading and binding a native library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "hostrt/Value.h"
#include "support/TestHost.h"
#include "tessel/host/Primitive.h"

using tessel::LibraryLoader;
using tessel::LoadError;

namespace {

// A platform whose library files are the listed paths; records every try.
struct FakePlatform {
  // Compared as whole strings, so a path must be spelled exactly as the loader builds it.
  std::vector<std::string> present;
  // Filled in the order of the attempts, hits included, which lets tests check the search order
  // itself.
  std::vector<std::string> tried;
  LibraryLoader::Platform platform() {
    // The function captures this, so the FakePlatform must outlive the loader and stay where it
    // is. The handle it returns is the address of the matching string in present, so that list
    // must not change after a load.
    return {[this](const std::string& path) -> void* {
              tried.push_back(path);
              for (auto& p : present)
                if (p == path) return reinterpret_cast<void*>(&p);
              return nullptr;
            },
            [](void*, const std::string&) -> void* { return nullptr; }, nullptr};
  }
};

}  // namespace

TEST(Loader, TriesEveryFolderWithOneExtensionBeforeTheNext) {
  FakePlatform fake;
  // The .so lies in the later folder and the .xdll in the earlier one, so the two possible search
  // orders would pick different files.
  fake.present = {"/opt/corvane/tessel.so", "/opt/corvane/xdll/Linux64/tessel.xdll"};
  LibraryLoader loader(fake.platform(), "/opt/corvane");
  loader.pushSearchFolder("xdll/Linux64");
  void* m = loader.module("tessel", "tdClip__prime");
  EXPECT_EQ(m, &fake.present[0]);
  // Two attempts and no more: the search stops at the first file that loads.
  EXPECT_EQ(fake.tried, (std::vector<std::string>{"/opt/corvane/xdll/Linux64/tessel.so", "/opt/corvane/tessel.so"}));
  // Search list after the first load: the platform folder, "./", the system's search.
  EXPECT_EQ(loader.searchList(), (std::vector<std::string>{"xdll/Linux64/", "./", ""}));
  // Three folders by three endings, .so, .xdll and none, give nine paths. "./" becomes the
  // program's own folder, and the empty entry leaves a bare name for the system's search.
  EXPECT_EQ(loader.candidates("tessel"),
            (std::vector<std::string>{"/opt/corvane/xdll/Linux64/tessel.so", "/opt/corvane/tessel.so", "tessel.so",
                                      "/opt/corvane/xdll/Linux64/tessel.xdll", "/opt/corvane/tessel.xdll",
                                      "tessel.xdll", "/opt/corvane/xdll/Linux64/tessel", "/opt/corvane/tessel",
                                      "tessel"}));
}

TEST(Loader, RelativeFoldersAreBesideTheProgramNotTheWorkingFolder) {
  FakePlatform fake;
  LibraryLoader loader(fake.platform(), "/opt/corvane/");
  // Backslashes and a trailing separator are accepted; the last check shows them turned into
  // "sub/dir/".
  loader.pushSearchFolder("sub\\dir\\");
  EXPECT_THROW(loader.module("tessel", "x__prime"), LoadError);
  // Each attempt is either under the program's folder or a bare name with no slash, so the working
  // folder is not named in any of them.
  for (const std::string& path : fake.tried)
    EXPECT_TRUE(path.rfind("/opt/corvane/", 0) == 0 || path.find('/') == std::string::npos) << path;
  EXPECT_EQ(fake.tried.front(), "/opt/corvane/sub/dir/tessel.so");
}

TEST(Loader, NothingLoadableNamesTheLibraryAndTheEntry) {
  FakePlatform fake;
  LibraryLoader loader(fake.platform(), "/nowhere");
  try {
    // bind adds "__prime" to the name, which is why the message shows it. The signature plays no
    // part here, as no library is found to ask.
    loader.bind("tessel", "tdClip", "oddbo");
    ADD_FAILURE() << "loaded";
  } catch (const LoadError& e) {
    EXPECT_STREQ(e.what(), "Could not load module tessel@tdClip__prime");
  }
}

TEST(Loader, SignatureMismatchStopsStartUp) {
  LibraryLoader loader = testhost::loaderFor(testhost::testLibDir());
  // One signature too short, one too long, and one of the right length with a wrong last letter.
  for (const char* asked : {"di", "didd", "dia"}) {
    try {
      loader.bind("testprims", "tpScale", asked);
      ADD_FAILURE() << asked;
    } catch (const LoadError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("tpScale does not have signature ") + asked);
    }
  }
  // The same loader still binds the right signature after three refusals.
  EXPECT_NE(loader.bind("testprims", "tpScale", "did"), nullptr);
}

TEST(Loader, AMissingPrimitiveIsReportedAndFailsOnlyWhenCalled) {
  LibraryLoader loader = testhost::loaderFor(testhost::testLibDir());
  tessel::Primitive<"ii"> missing("tpNoSuchThing");
  // Capturing has to start before the binding, because the notice is written there and not at the
  // call.
  testing::internal::CaptureStderr();
  missing.bindWith(loader, "testprims");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not find primitive tpNoSuchThing__prime.\n");
  EXPECT_FALSE(missing.bound());
  try {
    // A missing primitive fails late, with tessel::Error at the call; a wrong signature, by
    // contrast, stops with LoadError while binding.
    missing(1);
    ADD_FAILURE() << "called through nothing";
  } catch (const tessel::Error& e) {
    EXPECT_STREQ(e.what(), "tpNoSuchThing - not available in the native library");
  }
}

TEST(Loader, TheInitialiserRunsOnceHoweverManyBindingsFollow) {
  LibraryLoader loader = testhost::loaderFor(testhost::testLibDir());
  tessel::Primitive<"i"> registrations("tpRegistrations");
  registrations.bindWith(loader, "testprims");
  // Read once the first binding has loaded the library. Loaders in other tests of the same process
  // may have added to it, so later readings are compared with this one and not with 1.
  int after = registrations();
  const std::pair<const char*, const char*> more[] = {{"tpAdd", "iii"}, {"tpEcho", "oo"}, {"tpScale", "did"}};
  for (auto [name, signature] : more) EXPECT_NE(loader.bind("testprims", name, signature), nullptr);
  EXPECT_EQ(registrations(), after);
  EXPECT_GE(after, 1);
}

TEST(Loader, ANullEntryPointCallsNoInitialiser) {
  LibraryLoader loader = testhost::loaderFor(testhost::testLibDir());
  tessel::Primitive<"i"> registrations("tpRegistrations");
  registrations.bindWith(loader, "testprims_nullentry");
  tessel::Primitive<"iii"> add("tpAdd");
  add.bindWith(loader, "testprims_nullentry");
  // The count stays at 0 because nothing registered kinds or fields; the addition below still
  // works, since plain integers need neither.
  EXPECT_EQ(registrations(), 0);
  EXPECT_EQ(add(2, 3), 5);
}

TEST(Loader, TheProgramFindsTheBuiltLibrary) {
  LibraryLoader loader(LibraryLoader::systemPlatform(), testhost::buildDir());
  loader.pushSearchFolder("xdll/Linux64");
  EXPECT_NE(loader.module("tessel", "tsxEntryPoint"), nullptr);
}

// A library file broken off (a copy interrupted, a full disk) is refused like
// a missing one; the system's loader died on such a file with SIGBUS.
TEST(Loader, ALibraryCutShortIsNotLoaded) {
  namespace fs = std::filesystem;
  std::ifstream in(testhost::testLibDir() + "testprims.so", std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Makes certain that the fixed lengths 200 and 1000 below really cut the file.
  ASSERT_GT(whole.size(), 4096u);
  // The process id keeps test runs going on at the same time out of each other's folder.
  const fs::path folder = fs::temp_directory_path() / ("loader-cut-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  // Under a name of its own: the system's search would find the library
  // the other tests loaded.
  const std::string copy = (folder / "cutprims.so").string();
  for (size_t keep : {size_t(200), size_t(1000), whole.size() / 2}) {
    SCOPED_TRACE(keep);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before it is examined.
    std::ofstream(copy, std::ios::binary | std::ios::trunc).write(whole.data(), std::streamsize(keep));
    EXPECT_TRUE(tessel::isCutShortLibrary(copy));
    // A new loader for each length, so no result is carried over from the one before.
    LibraryLoader loader = testhost::loaderFor(folder.string());
    try {
      loader.module("cutprims", "tpAdd");
      ADD_FAILURE() << "loaded";
    } catch (const LoadError& e) {
      EXPECT_STREQ(e.what(), "Could not load module cutprims@tpAdd");
    }
  }
  // The whole file still loads (and, mapped now, is not written again), and
  // what is not a library is left to the system's loader to refuse.
  std::ofstream(copy, std::ios::binary | std::ios::trunc) << whole;
  EXPECT_FALSE(tessel::isCutShortLibrary(copy));
  EXPECT_NE(testhost::loaderFor(folder.string()).module("cutprims", "tpAdd"), nullptr);
  const std::string text = (folder / "notes.so").string();
  std::ofstream(text) << "not a library";
  // A text file is not a shortened library, so the answer is false although it could not be loaded
  // either.
  EXPECT_FALSE(tessel::isCutShortLibrary(text));
  // A bare name points at no folder and is left to the system's search.
  EXPECT_FALSE(tessel::isCutShortLibrary("testprims.so"));
  // The library loaded above may still be mapped; on Linux removing its file leaves the mapping
  // usable.
  fs::remove_all(folder);
}
