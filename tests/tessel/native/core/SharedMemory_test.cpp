/*
 * Checks that a tensor's bytes can live in a named shared mapping which other tensors, in this
 * process or another one, open by name. mapMemory creates the block and returns its name, a fixed
 * prefix followed by a number; mapMemoryTo attaches a tensor to a name that exists already. Both
 * are refused once the tensor's data has been read. The tests first set the next number to try,
 * then map, and probe the system with shm_open to see whether the name lives exactly as long as
 * the tensor that created it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "CoreTestSupport.h"
#include "platform/native/SharedMemory.h"
#include "tessel/native/core/Tensor.h"

namespace tessel {
namespace {

using coretest::failureOf;

// True while some process holds the mapping of that name.
bool mappingExists(const std::string& name) {
  // Names are translated first because the tensors hand out the backslash form. Without O_CREAT
  // the probe cannot create the name it is looking for.
  const std::string posix = platform::sharedMemoryName(name);
  int fd = shm_open(posix.c_str(), O_RDONLY, 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Gives 3 for "Local\\Tsx0003": stoi reads decimal despite the leading zeros and stops at a
// newline, which the two-process test relies on.
int numberOf(const std::string& name) { return std::stoi(name.substr(std::strlen("Local\\Tsx"))); }

// A starting number no other test process is likely to use.
uint32_t privateBase() { return 100000u + static_cast<uint32_t>(getpid() % 50000) * 20u; }

TEST(SharedMemory, NamesAreTranslatedToSinglePosixComponents) {
  // Slashes and backslashes both become underscores behind one leading slash, so no name can reach
  // into a directory. An empty or overlong name gives an empty result.
  EXPECT_EQ(platform::sharedMemoryName("Local\\Tsx0003"), "/Local_Tsx0003");
  EXPECT_EQ(platform::sharedMemoryName("../../etc/x"), "/.._.._etc_x");
  EXPECT_EQ(platform::sharedMemoryName(""), "");
  EXPECT_EQ(platform::sharedMemoryName(std::string(300, 'a')), "");
}

TEST(SharedMemory, MapMemoryGivesAFreshNamedBlockThatDiesWithIt) {
  setNextMappingNumber(privateBase());
  Ref<Tensor> t = new Tensor(TensorType::s32, {4});
  const std::string name = t->data()->mapMemory(t->byteSize());
  const std::string prefix = "Local\\Tsx";
  ASSERT_EQ(name.compare(0, prefix.size(), prefix), 0) << name;
  EXPECT_GE(name.size(), prefix.size() + 4);
  EXPECT_EQ(name.find_first_not_of("0123456789", prefix.size()), std::string::npos) << name;
  EXPECT_TRUE(t->data()->isMapped());
  EXPECT_EQ(t->cpuRead<int32_t>()[3], 0);  // a new mapping reads as zeros

  // Another tensor mapped to the same name sees the same bytes.
  Ref<Tensor> u = new Tensor(TensorType::s32, {4});
  u->data()->mapMemoryTo(u->byteSize(), name);
  t->cpuWrite<int32_t>()[2] = 77;
  EXPECT_EQ(u->cpuRead<int32_t>()[2], 77);
  u = nullptr;
  EXPECT_TRUE(mappingExists(name));
  t = nullptr;  // the creator removes the name
  EXPECT_FALSE(mappingExists(name));
}

TEST(SharedMemory, MappingNeedsAnUntouchedBlock) {
  Ref<Tensor> t = new Tensor(TensorType::u8, {8});
  // A plain read is enough to count as use; from here on both ways of mapping must refuse.
  t->cpuRead();
  EXPECT_EQ(failureOf([&] { t->data()->mapMemory(8); }), "Tensor mapMemory should be called before other operations");
  EXPECT_EQ(failureOf([&] { t->data()->mapMemoryTo(8, "Local\\Tsx0000"); }),
            "Tensor mapMemory should be called before other operations");
  EXPECT_FALSE(t->data()->isMapped());
}

TEST(SharedMemory, MapMemoryToFailuresLeaveNothingBehind) {
  const std::string unknown = "Local\\CorvaneNoSuchMapping" + std::to_string(getpid());
  Ref<Tensor> t = new Tensor(TensorType::f32, {16});
  EXPECT_EQ(failureOf([&] { t->data()->mapMemoryTo(t->byteSize(), unknown); }),
            "Mapping does not exist, and not creating a new one");
  EXPECT_FALSE(mappingExists(unknown));
  EXPECT_FALSE(t->data()->hasCpuBytes());

  // An existing mapping smaller than the tensor is refused.
  setNextMappingNumber(privateBase() + 5);
  // Two floats make 8 bytes, while t needs 64.
  Ref<Tensor> small = new Tensor(TensorType::f32, {2});
  const std::string name = small->data()->mapMemory(small->byteSize());
  EXPECT_EQ(failureOf([&] { t->data()->mapMemoryTo(t->byteSize(), name); }), "Could not map memory");
  EXPECT_EQ(failureOf([&] { t->data()->mapMemoryTo(t->byteSize(), ""); }), "Could not create file mapping");

  // The block stays usable.
  t->cpuWrite<float>()[15] = 1.0f;
  EXPECT_FALSE(t->data()->isMapped());
}

// Two processes: the child holds the next three names; the parent's
// mapMemory skips them, and mapMemoryTo reaches the child's bytes.
TEST(SharedMemory, MapMemorySkipsNamesOtherProcessesHold) {
  testhost::connectInProcess();
  // Process ids are 20 numbers apart in privateBase, so the offsets 0, 5 and 10 used in this file
  // do not run into each other or into a neighbouring process. Setting the number before fork
  // gives parent and child the same starting point, which forces the parent to meet the child's
  // names.
  setNextMappingNumber(privateBase() + 10);
  int toParent[2], toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string names;
    {
      // The inner scope matters: _exit does not unwind the stack, so the tensors have to be
      // destroyed before it is called.
      Ref<Tensor> held[3];
      for (auto& h : held) {
        h = new Tensor(TensorType::s32, {2});
        names += h->data()->mapMemory(h->byteSize()) + "\n";
      }
      held[0]->cpuWrite<int32_t>()[1] = 4242;
      (void)!write(toParent[1], names.data(), names.size());
      close(toParent[1]);
      // Blocks until the parent sends its byte, keeping the three names alive while the parent
      // maps its own.
      char go;
      (void)!read(toChild[0], &go, 1);
    }  // the child's blocks die: their names are removed
    _exit(0);
  }
  // The read loop below ends only when every write end of this pipe is closed, the parent's copy
  // included.
  close(toParent[1]);
  close(toChild[0]);
  std::string names;
  char buf[256];
  for (ssize_t n; (n = read(toParent[0], buf, sizeof buf)) > 0;) names.append(buf, static_cast<size_t>(n));
  close(toParent[0]);
  const std::string first = names.substr(0, names.find('\n'));
  // The search starts before the final newline, so it finds the one that ends the second name; the
  // third name follows it.
  const int last = numberOf(names.substr(names.rfind('\n', names.size() - 2) + 1));

  Ref<Tensor> mine = new Tensor(TensorType::s32, {2});
  const std::string name = mine->data()->mapMemory(mine->byteSize());
  EXPECT_EQ(numberOf(name), last + 1) << names;

  Ref<Tensor> theirs = new Tensor(TensorType::s32, {2});
  theirs->data()->mapMemoryTo(theirs->byteSize(), first);
  EXPECT_EQ(theirs->cpuRead<int32_t>()[1], 4242);

  (void)!write(toChild[1], "x", 1);
  close(toChild[1]);
  int status = 0;
  // Once the child has been reaped its tensors are gone, so the name check below cannot race with
  // their removal.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(mappingExists(first));
  EXPECT_EQ(theirs->cpuRead<int32_t>()[1], 4242);  // our view outlives the name
}

}  // namespace
}  // namespace tessel
