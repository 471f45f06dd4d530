/*
 * Checks className and isKindOf for the five framework classes against a table. Each row holds its
 * object through the one base it has, Observer or Observable, and lists the names that object
 * accepts. Every candidate name is asked of every row. The candidates include a lower-case
 * variant, a name outside the framework and an empty string, and no row accepts any of these.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/AbstractFilter.h"
#include "common/FilterPipeline.h"
#include "common/TomoFilter.h"

namespace {

// The framework's is-kind-of answers; later classes add rows in the test of
// their own folder.
TEST(KindOf, FrameworkTable) {
  Observer observer;
  Observable observable;
  AbstractFilter::Pointer abstractFilter = AbstractFilter::create();
  TomoFilter::Pointer tomoFilter = TomoFilter::create();
  FilterPipeline::Pointer pipeline = FilterPipeline::create();
  // Exactly one of asObserver and asObservable is set in each row; the other is null.
  struct Row {
    const char* name;
    const Observer* asObserver;
    const Observable* asObservable;
    std::vector<const char*> accepted;
  } rows[] = {
      {"Observer", &observer, nullptr, {"Observer"}},
      {"Observable", nullptr, &observable, {"Observable"}},
      {"AbstractFilter", nullptr, abstractFilter.get(), {"AbstractFilter", "Observable"}},
      {"TomoFilter", nullptr, tomoFilter.get(), {"TomoFilter", "AbstractFilter", "Observable"}},
      {"FilterPipeline", pipeline.get(), nullptr, {"FilterPipeline", "Observer"}},
  };
  const char* candidates[] = {"Observer", "Observable", "AbstractFilter", "TomoFilter",
                              "FilterPipeline", "observable", "MRCWriter", ""};
  for (const Row& row : rows) {
    // Called through the base pointer, className must still give the row's own class name.
    const char* cls = row.asObserver ? row.asObserver->className() : row.asObservable->className();
    EXPECT_STREQ(cls, row.name);
    for (const char* c : candidates) {
      // Names are compared by content, so the result does not rest on whether equal literals share
      // storage.
      const bool expected = std::find_if(row.accepted.begin(), row.accepted.end(), [&](const char* a) {
                              return std::string(a) == c;
                            }) != row.accepted.end();
      const bool got = row.asObserver ? row.asObserver->isKindOf(c) : row.asObservable->isKindOf(c);
      EXPECT_EQ(got, expected) << row.name << " isKindOf " << c;
    }
  }
}

}  // namespace
