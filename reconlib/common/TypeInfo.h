#pragma once

#include <cstring>
#include <initializer_list>
#include <memory>

// Class-name support shared by the framework classes: every class answers its
// own name and accepts a fixed list of names (its own and some of its bases'),
// compared as exact, case-sensitive texts.
inline bool tyqNameInList(const char* name, std::initializer_list<const char*> names) {
  if (name == nullptr) return false;
  for (const char* n : names) {
    if (std::strcmp(name, n) == 0) return true;
  }
  return false;
}

#define TYQ_TYPE_INFO(ClassName, ...)                                                  \
  const char* className() const override { return #ClassName; }                      \
  bool isKindOf(const char* name) const override {                                    \
    return tyqNameInList(name, {__VA_ARGS__});                                        \
  }

#define TYQ_SHARED_POINTERS(ClassName)      \
  typedef ClassName Self;                   \
  typedef std::shared_ptr<ClassName> Pointer; \
  typedef std::shared_ptr<const ClassName> ConstPointer;

#define TYQ_STATIC_NEW(ClassName) \
  static Pointer create() { return Pointer(new ClassName()); }
