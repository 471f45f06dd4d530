// The mean-gain constraint of the engine core: the current gains and
// offsets start from their initial values; gains whose mean lies above the
// target are scaled to it, a mean below the target is left alone; the
// verbose lines reach the reporter's observers.

#include <gtest/gtest.h>

#include <vector>

#include "common/Observable.h"
#include "engine/ForwardProjection.h"
#include "support/RecordingObserver.h"

TEST(MeanGainConstraint, ScalesOnlyAMeanAboveTheTarget) {
  struct Case {
    std::vector<double> initial;
    std::vector<double> expected;
    bool renormalised;
  };
  const Case cases[] = {
      {{2.0, 2.0, 2.0}, {1.0, 1.0, 1.0}, true},
      {{0.5, 0.5}, {0.5, 0.5}, false},
      {{1.0, 3.0}, {0.5, 1.5}, true},
      {{1.0, 1.00001}, {1.0, 1.00001}, false},  // mean 5e-6 above: within the tolerance
  };
  for (const Case& c : cases) {
    const uint16_t views = static_cast<uint16_t>(c.initial.size());
    std::vector<double> offsets0(views, 0.25), gains(views, -1.0), offsets(views, -1.0);
    Observable reporter;
    RecordingObserver observer;
    reporter.addObserver(&observer);
    EngineCore::applyMeanGainConstraint(views, c.initial.data(), offsets0.data(), 1.0, gains.data(),
                                        offsets.data(), &reporter);
    for (uint16_t v = 0; v < views; ++v) {
      EXPECT_DOUBLE_EQ(gains[v], c.expected[v]) << v;
      EXPECT_EQ(offsets[v], 0.25);
    }
    const std::vector<std::string> lines = observer.messagesOfKind(kReportMessage);
    ASSERT_EQ(lines.size(), c.renormalised ? 2u : 1u);
    EXPECT_EQ(lines[0].rfind("The Arithmetic mean of the constraint is ", 0), 0u) << lines[0];
    if (c.renormalised) {
      EXPECT_EQ(lines[1], "Arithmetic Mean Constraint not met..renormalizing");
    }

    // Without a reporter nothing is reported and the values are the same.
    std::vector<double> quiet(views, -1.0);
    EngineCore::applyMeanGainConstraint(views, c.initial.data(), offsets0.data(), 1.0, quiet.data(),
                                        offsets.data(), nullptr);
    EXPECT_EQ(quiet, gains);
  }
}
