/*
 * Keeps the classes and enums that settings text may name, and builds or changes values only as
 * those types allow. A type is checked when it is added and then owned through a pointer, so the
 * address handed out stays valid for as long as the registry does. Enum values come from
 * EnumType::create, which checks the case and the argument count. Lookups return null for an
 * unknown name and leave the error to the caller.
 */
#include "settings/Types.h"

#include "settings/Error.h"

namespace settings {

std::vector<std::string> ClassType::allFields() const {
  std::vector<std::string> out;
  // A base chain is finite: a base must be registered before its subclass.
  for (const ClassType* c = this; c; c = c->base) out.insert(out.end(), c->fields.begin(), c->fields.end());
  return out;
}

int EnumType::caseIndex(std::string_view caseName) const {
  for (size_t i = 0; i < cases.size(); ++i)
    if (cases[i].name == caseName) return static_cast<int>(i);
  return -1;
}

Value EnumType::create(std::string_view caseName, std::vector<Value> args) const {
  const int index = caseIndex(caseName);
  if (index < 0) throw Error("No case " + std::string(caseName) + " in enum " + name);
  return create(index, std::move(args));
}

Value EnumType::create(int index, std::vector<Value> args) const {
  if (index < 0 || static_cast<size_t>(index) >= cases.size())
    throw Error("No case " + std::to_string(index) + " in enum " + name);
  const EnumCase& c = cases[static_cast<size_t>(index)];
  if (args.size() != static_cast<size_t>(c.arity))
    throw Error("Case " + name + "." + c.name + " takes " + std::to_string(c.arity) + " arguments, not " +
                std::to_string(args.size()));
  auto e = std::make_shared<EnumValue>();
  // The value holds a bare pointer, so this type must outlive it.
  e->type = this;
  e->index = index;
  e->args = std::move(args);
  return Value::enumValue(std::move(e));
}

void setInstanceField(Instance& instance, std::string_view name, Value v) {
  // The field must already be present in the instance, so this never adds one.
  if (!instance.fields.has(name))
    throw Error("Class " + instance.type->name + " has no field " + std::string(name));
  instance.fields.set(name, std::move(v));
}

void TypeRegistry::checkFree(const std::string& name) const {
  if (classes_.count(name) || enums_.count(name)) throw Error("Type " + name + " is already registered");
}

const ClassType& TypeRegistry::addClass(ClassType type) {
  checkFree(type.name);
  // Compares addresses, not just names: a copy of a registered class is refused as a base.
  if (type.base && findClass(type.base->name) != type.base)
    throw Error("Base class of " + type.name + " is not registered");
  auto owned = std::make_unique<ClassType>(std::move(type));
  // Moving the unique_ptr into the map leaves the object where it is, so this reference stays
  // good.
  const ClassType& ref = *owned;
  classes_.emplace(ref.name, std::move(owned));
  return ref;
}

const EnumType& TypeRegistry::addEnum(EnumType type) {
  checkFree(type.name);
  for (const auto& c : type.cases)
    if (c.arity < 0) throw Error("Case " + type.name + "." + c.name + " has a negative arity");
  auto owned = std::make_unique<EnumType>(std::move(type));
  const EnumType& ref = *owned;
  enums_.emplace(ref.name, std::move(owned));
  return ref;
}

const ClassType* TypeRegistry::findClass(std::string_view name) const {
  const auto it = classes_.find(name);
  return it == classes_.end() ? nullptr : it->second.get();
}

const EnumType* TypeRegistry::findEnum(std::string_view name) const {
  const auto it = enums_.find(name);
  return it == enums_.end() ? nullptr : it->second.get();
}

TypeRegistry& TypeRegistry::program() {
  static TypeRegistry registry;
  return registry;
}

const NullResolver& NullResolver::instance() {
  static const NullResolver resolver;
  return resolver;
}

}  // namespace settings
