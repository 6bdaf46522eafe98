// The type registry: the classes and enums that settings text may name.
//
// Only registered types can be created by name while a text is read, so the
// registry is the allow-list of what the records hold.  Types live as long as
// their registry; values refer to them by address.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "settings/Value.h"

namespace settings {

class Serializer;
class Unserializer;

struct ClassType {
  std::string name;                 // qualified: package path and type name joined by "."
  const ClassType* base = nullptr;  // registered in the same registry
  std::vector<std::string> fields;  // declared by this class, in order
  // A class may store its instances in a form of its own: `customSerialize`
  // writes values through Serializer::serialize, `customUnserialize` reads
  // them back in the same order through Unserializer::unserialize.
  std::function<void(const Instance&, Serializer&)> customSerialize;
  std::function<void(Instance&, Unserializer&)> customUnserialize;

  // Declared fields followed by those of the base classes.
  std::vector<std::string> allFields() const;
};

struct EnumCase {
  std::string name;
  int arity = 0;  // number of arguments
};

struct EnumType {
  std::string name;  // qualified
  std::vector<EnumCase> cases;  // in declaration order; a case's index is its position

  int caseIndex(std::string_view caseName) const;  // -1 when there is none
  // Builds a value; an unknown case or a wrong number of arguments throws.
  Value create(std::string_view caseName, std::vector<Value> args) const;
  Value create(int index, std::vector<Value> args) const;
};

// Sets a declared field of an instance; any other name throws.
void setInstanceField(Instance& instance, std::string_view name, Value v);

class TypeRegistry {
 public:
  // Adds a type; a name already taken (by a class or an enum) throws.
  const ClassType& addClass(ClassType type);
  const EnumType& addEnum(EnumType type);
  const ClassType* findClass(std::string_view name) const;
  const EnumType* findEnum(std::string_view name) const;

  // The program's registry, which the store reads with.  The records hold no
  // class instances or enums today, so it starts empty.
  static TypeRegistry& program();

 private:
  void checkFree(const std::string& name) const;
  std::map<std::string, std::unique_ptr<ClassType>, std::less<>> classes_;
  std::map<std::string, std::unique_ptr<EnumType>, std::less<>> enums_;
};

// Turns class and enum names into types for the reader.
class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual const ClassType* resolveClass(std::string_view name) const = 0;
  virtual const EnumType* resolveEnum(std::string_view name) const = 0;
};

// Looks names up in a registry.
class DefaultResolver : public Resolver {
 public:
  explicit DefaultResolver(const TypeRegistry& registry = TypeRegistry::program()) : registry_(registry) {}
  const ClassType* resolveClass(std::string_view name) const override { return registry_.findClass(name); }
  const EnumType* resolveEnum(std::string_view name) const override { return registry_.findEnum(name); }

 private:
  const TypeRegistry& registry_;
};

// Knows no name.
class NullResolver : public Resolver {
 public:
  const ClassType* resolveClass(std::string_view) const override { return nullptr; }
  const EnumType* resolveEnum(std::string_view) const override { return nullptr; }
  static const NullResolver& instance();
};

}  // namespace settings
