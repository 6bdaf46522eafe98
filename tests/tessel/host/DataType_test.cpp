// Element type codes, names and sizes.
#include <gtest/gtest.h>

#include "tessel/host/DataType.h"
#include "tessel/host/Error.h"

using tessel::DataType;

TEST(DataType, Names) {
  // Extra bits must not upset the name: Boolean with a low part of 8 is still "Boolean". Codes
  // that match no type give "Bad Type" instead of failing.
  struct Case {
    int code;
    const char* name;
  } cases[] = {{-1, "Void"},
               {0, "Bad Type"},
               {0x20, "Bad Type"},
               {0x4000010, "Float16"},
               {DataType::Int8 + DataType::Boolean, "Int8"},
               {DataType::Boolean | 8, "Boolean"},
               {DataType::AsciiString, "AsciiString"},
               {DataType::UInt64, "UInt64"}};
  for (const Case& c : cases) EXPECT_EQ(DataType::string(c.code), c.name) << c.code;
}

TEST(DataType, Sizes) {
  EXPECT_EQ(DataType::size(DataType::Float64), 8);
  EXPECT_EQ(DataType::size(DataType::AsciiString), -1);
  // The Boolean flag decides before the low part does, so adding 8 does not make this a one-byte
  // type. In the next line a low part of 4 gives 0, while 0x10 in the last gives 2 bytes.
  EXPECT_EQ(DataType::size(DataType::Boolean | 8), -1);
  EXPECT_EQ(DataType::size(DataType::SignedInteger | 4), 0);
  EXPECT_EQ(DataType::size(0x4000010), 2);
}

TEST(DataType, EveryAcceptedNameMapsBackToItsCanonicalName) {
  // The canonical name must stand first in names, since the check on DataType::string compares
  // with front().
  struct Case {
    int code;
    std::vector<const char*> names;
  } cases[] = {{DataType::Float32, {"Float32", "float32"}},
               {DataType::Float64, {"Float64", "float64", "double"}},
               {DataType::UInt8, {"UInt8", "uint8"}},
               {DataType::UInt16, {"UInt16", "uint16", "ushort"}},
               {DataType::UInt32, {"UInt32"}},
               {DataType::UInt64, {"UInt64"}},
               {DataType::Int8, {"Int8", "int8"}},
               {DataType::Int16, {"Int16", "int16", "short"}},
               {DataType::Int32, {"Int32", "int32", "int"}},
               {DataType::Int64, {"Int64", "int64"}},
               {DataType::Boolean, {"Boolean", "bool"}},
               {DataType::AsciiString, {"AsciiString"}}};
  for (const Case& c : cases) {
    for (const char* n : c.names) EXPECT_EQ(DataType::fromString(n), c.code) << n;
    EXPECT_EQ(DataType::string(c.code), c.names.front());
  }
}

TEST(DataType, UnknownNamesFail) {
  // Accepted names are an exact list, not a pattern: "uint16" is known but "uint32" is not, and
  // "Float16" is refused although DataType::string returns it.
  for (const char* n : {"uint32", "Float16", "float", "Void", "Bad Type"}) {
    try {
      DataType::fromString(n);
      // Reached when fromString returns normally; without it an accepted name would pass
      // unnoticed.
      ADD_FAILURE() << n;
    } catch (const tessel::Error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Unknown type ") + n);
    }
  }
}
