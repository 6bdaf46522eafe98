/*
 * Checks the byte writer and reader against each other and against fixed byte values, then the
 * reader's behaviour at the end of its input, reading from a file, and the prefix of a trace line.
 * The stream tests share no state; the trace test swaps a global sink and puts the old one back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "platform/io/BytesInput.h"
#include "platform/io/BytesOutput.h"
#include "platform/io/Trace.h"

using namespace corvane::io;

TEST(BytesStream, RoundTripIsLittleEndian) {
  BytesOutput out;
  out.writeByte(0xAB);
  out.writeUInt16(0x1234);
  out.writeInt32(-2);
  out.writeFloat(1.5f);
  out.writeDouble(-0.25);
  out.writeString("héllo");
  const auto& b = out.bytes();
  // "héllo" counts as 6 because é takes two bytes in UTF-8; the total of 25 leaves no room for a
  // length prefix or terminator, so readString is told the length below.
  ASSERT_EQ(b.size(), 1u + 2 + 4 + 4 + 8 + 6);
  EXPECT_EQ(b[1], 0x34);
  EXPECT_EQ(b[2], 0x12);
  // The int32 starts at offset 3, after 1 + 2 bytes; -2 is 0xFFFFFFFE, so its lowest byte FE comes
  // first.
  EXPECT_EQ(b[3], 0xFE);
  EXPECT_EQ(b[6], 0xFF);

  BytesInput in(b.data(), b.size());
  EXPECT_EQ(in.readByte(), 0xAB);
  EXPECT_EQ(in.readUInt16(), 0x1234);
  EXPECT_EQ(in.readInt32(), -2);
  EXPECT_EQ(in.readFloat(), 1.5f);
  EXPECT_EQ(in.readDouble(), -0.25);
  EXPECT_EQ(in.readString(6), "héllo");
  EXPECT_EQ(in.remaining(), 0u);
}

TEST(BytesStream, SignedReadsKeepTheSign) {
  std::vector<uint8_t> b = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80};
  BytesInput in(b);
  EXPECT_EQ(in.readInt32(), -1);
  EXPECT_EQ(in.readInt8(), -1);
  EXPECT_EQ(in.readInt8(), -128);
}

TEST(BytesStream, EndOfInputLeavesThePosition) {
  std::vector<uint8_t> b = {1, 2, 3};
  BytesInput in(b);
  EXPECT_EQ(in.readUInt16(), 0x0201);
  try {
    in.readInt32();
    FAIL() << "no end-of-input error";
  } catch (const EndOfInput& e) {
    EXPECT_STREQ(e.what(), kEndOfInputMessage);
  }
  EXPECT_EQ(in.position(), 2u);
  EXPECT_THROW(in.readBytes(2), EndOfInput);
  // At position 2 an unsigned sum of position and count would wrap round to 1 and look in range.
  EXPECT_THROW(in.skip(SIZE_MAX), EndOfInput);
  EXPECT_THROW(in.seek(4), EndOfInput);
  // The last byte is still readable, so none of the failed calls moved the position.
  EXPECT_EQ(in.readByte(), 3);
  EXPECT_THROW(in.readByte(), EndOfInput);
  EXPECT_THROW(BytesInput(nullptr, 4), std::invalid_argument);
}

TEST(BytesStream, FromFile) {
  std::string path = ::testing::TempDir() + "/bytes_stream_test.bin";
  {
    std::ofstream f(path, std::ios::binary);
    f << "ABCD";
  }
  BytesInput in = BytesInput::fromFile(path);
  EXPECT_EQ(in.length(), 4u);
  EXPECT_EQ(in.readString(4), "ABCD");
  std::remove(path.c_str());
  EXPECT_THROW(BytesInput::fromFile(path), std::runtime_error);
}

TEST(Trace, LineCarriesTheCallersFileAndLine) {
  std::vector<std::string> lines;
  auto old = setTraceSink([&](const std::string& l) { lines.push_back(l); });
  // The trace call must stay on the line directly below this one.
  int line = __LINE__ + 1;
  trace("hello");
  // The sink refers to the local vector, so it must be replaced before the test returns.
  setTraceSink(old);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "BytesStream_test.cpp:" + std::to_string(line) + ": hello");
}
