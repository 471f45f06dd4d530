/*
 * Tests the observer framework. Observable::notify turns each report kind 0..5 into one Observer
 * operation, adds the message prefix where the kind calls for it, and drops kinds outside that
 * range. Observer's default bodies each print one line to stdout. Filters and pipelines report
 * through these same paths, and setFailure keeps its error state apart from them.
 * RecordingObserver collects (kind, text, value) reports that the tests compare whole, and stdout
 * and stderr are captured where silence or exact printing is the result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/AbstractFilter.h"
#include "common/FilterPipeline.h"
#include "common/Observable.h"
#include "common/TomoFilter.h"
#include "support/RecordingObserver.h"

namespace {

// Every kind, the known ones and those outside 0..5, through both forms of
// notify (a null text included): with no observer nothing is printed,
// queued or changed. A filter's error condition and message belong to
// setFailure alone, which still records them with no one listening.
TEST(Observable, NoObserversAcceptsEveryReport) {
  Observable o;
  o.setMessagePrefix("2x: ");
  AbstractFilter::Pointer filter = AbstractFilter::create();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Kinds -1 and 6 sit just outside the known range 0..5, so both edges are crossed.
  for (int kind = -1; kind <= 6; ++kind) {
    // The same calls go through a plain Observable and through an AbstractFilter seen as its
    // Observable base.
    for (Observable* step : {&o, static_cast<Observable*>(filter.get())}) {
      step->notify(std::string("report"), 40, kind);
      step->notify("report", 40, kind);
      // A null text with nobody listening must neither crash nor print.
      step->notify(static_cast<const char*>(nullptr), 40, kind);
    }
  }
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  EXPECT_TRUE(o.getObservers().empty());
  EXPECT_EQ(o.getMessagePrefix(), "2x: ");
  EXPECT_EQ(filter->getErrorCondition(), 0);
  EXPECT_EQ(filter->getErrorMessage(), "");

  // setFailure keeps the condition and message even though no observer hears of them.
  filter->setFailure(-2, "failed");
  EXPECT_EQ(filter->getErrorCondition(), -2);
  EXPECT_EQ(filter->getErrorMessage(), "failed");

  // An observer added afterwards hears only what comes after it.
  RecordingObserver rec;
  o.addObserver(&rec);
  o.notify("M", 0, 1);
  // A Report is kind, text, value; the prefix set before is joined to the message text.
  const std::vector<RecordingObserver::Report> expected = {{1, "2x: M", 0}};
  EXPECT_EQ(rec.reports, expected);
}

TEST(Observable, DeliversEachKindToItsOperationWithPrefix) {
  Observable o;
  RecordingObserver rec;
  o.addObserver(&rec);
  o.setMessagePrefix("4x: ");
  // Kind 0 carries the value alone, so the text is dropped and no prefix is added: {0, "", 55}.
  o.notify("ignored", 55, 0);
  o.notify("M", 0, 1);
  o.notify("W", 0, 2);
  o.notify("E", 0, 3);
  // Kind 4 keeps both the prefixed text and the value 40.
  o.notify("PM", 40, 4);
  // Kind 5 delivers a file path, which is passed on without the prefix.
  o.notify("/tmp/file.rec", 0, 5);
  // Kinds 6 and -1 reach no operation, so only six reports are expected.
  o.notify("none", 0, 6);
  o.notify("none", 0, -1);
  const std::vector<RecordingObserver::Report> expected = {
      {0, "", 55},     {1, "4x: M", 0},  {2, "4x: W", 0},
      {3, "4x: E", 0}, {4, "4x: PM", 40}, {5, "/tmp/file.rec", 0}};
  EXPECT_EQ(rec.reports, expected);
}

TEST(Observable, ObserverAddedTwiceReceivesTwiceAndGetObserversIsACopy) {
  Observable o;
  RecordingObserver a, b;
  o.addObserver(&a);
  o.addObserver(&b);
  // Duplicates are not merged, so a hears every notify twice.
  o.addObserver(&a);
  o.notify("m", 0, 1);
  EXPECT_EQ(a.reports.size(), 2u);
  EXPECT_EQ(b.reports.size(), 1u);

  // getObservers hands back a copy: clearing it leaves three entries, and only setObservers with
  // the empty copy silences all of them.
  std::vector<Observer*> copy = o.getObservers();
  copy.clear();
  EXPECT_EQ(o.getObservers().size(), 3u);
  o.setObservers(copy);
  o.notify("m", 0, 1);
  EXPECT_EQ(a.reports.size(), 2u);
}

// Overrides only the const char* forms.
class CharOnlyObserver : public Observer {
 public:
  using Observer::pipelineMessage;
  using Observer::pipelineWarningMessage;
  // The using declarations keep the base's std::string overloads visible beside these const char*
  // overrides.
  void pipelineMessage(const char* m) override { messages.push_back(m); }
  void pipelineWarningMessage(const char* m) override { warnings.push_back(m); }
  std::vector<std::string> messages, warnings;
};

TEST(Observable, StringFormsForwardOnlyForPlainMessages) {
  Observable o;
  CharOnlyObserver obs;
  o.addObserver(&obs);
  testing::internal::CaptureStdout();
  // The string form of a plain message forwards to the const char* override, so obs records
  // "hello".
  o.notify("hello", 0, 1);
  // The warning's string form does not forward, so the base body prints it and obs.warnings stays
  // empty.
  o.notify("careful", 0, 2);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(obs.messages, std::vector<std::string>{"hello"});
  EXPECT_TRUE(obs.warnings.empty());
  EXPECT_EQ(out, "Warning Message: careful\n");
}

TEST(Observer, DefaultBodiesPrintOneLineEach) {
  Observer o;
  testing::internal::CaptureStdout();
  // Progress prints as "N%" before the text; a negative value such as -3 is printed as it is.
  o.pipelineProgressMessage(std::string("M"), 40);
  o.pipelineProgress(55);
  o.pipelineProgress(-3);
  o.pipelineMessage(std::string("plain"));
  o.pipelineWarningMessage("w");
  o.pipelineErrorMessage(std::string("e"));
  o.pipelineIntermediateOutputReady("/a/b.rec");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "40% M\n55%\n-3%\nplain\nWarning Message: w\nError Message: e\n"
            "Intermediate Output is ready: /a/b.rec\n");
}

TEST(Filters, DefaultExecuteBodiesFail) {
  RecordingObserver rec;
  AbstractFilter::Pointer f = AbstractFilter::create();
  f->addObserver(&rec);
  // The base execute sets condition -1 and sends one kind-3 (error) report.
  f->execute();
  EXPECT_EQ(f->getErrorCondition(), -1);
  ASSERT_EQ(rec.reports.size(), 1u);
  EXPECT_EQ(rec.reports[0],
            (RecordingObserver::Report{
                3, "AbstractFilter does not implement an execute method. Please use a subclass instead.",
                0}));

  RecordingObserver rec2;
  TomoFilter::Pointer t = TomoFilter::create();
  t->addObserver(&rec2);
  // TomoFilter also sets -1, but it reports on kind 1 as a plain message.
  t->execute();
  EXPECT_EQ(t->getErrorCondition(), -1);
  ASSERT_EQ(rec2.reports.size(), 1u);
  EXPECT_EQ(rec2.reports[0],
            (RecordingObserver::Report{1, "TomoFilter must be subclassed to be usable", 0}));
  // A new TomoFilter holds no shared records, and emptyPointer is null as well.
  EXPECT_FALSE(t->getTomoInputs());
  EXPECT_FALSE(t->getSinogram());
  EXPECT_FALSE(t->getGeometry());
  EXPECT_FALSE(t->getAdvancedParameters());
  EXPECT_FALSE(TomoFilter::emptyPointer());
}

// FilterPipeline is an Observer, so the overrides record what its own run reports to itself, in
// order.
class FinishRecordingPipeline : public FilterPipeline {
 public:
  static std::shared_ptr<FinishRecordingPipeline> make() {
    return std::shared_ptr<FinishRecordingPipeline>(new FinishRecordingPipeline);
  }
  void pipelineMessage(const std::string& m) override { events.push_back("message:" + m); }
  void pipelineFinished() override { events.push_back("finished"); }
  std::vector<std::string> events;
};

TEST(Filters, PipelineRunExecutesThenFinishes) {
  auto p = FinishRecordingPipeline::make();
  // run ends with the message "FilterPipeline Complete" and then pipelineFinished, leaving the
  // condition at 0.
  p->run();
  EXPECT_EQ(p->events, (std::vector<std::string>{"message:FilterPipeline Complete", "finished"}));
  EXPECT_EQ(p->getErrorCondition(), 0);
  p->setCancel(true);
  EXPECT_TRUE(p->getCancel());
}

TEST(Filters, SharedRecordsAreTheSameObjects) {
  TomoFilter::Pointer t = TomoFilter::create();
  auto inputs = std::make_shared<TomoInputs>();
  t->setTomoInputs(inputs);
  // The setter keeps the same shared object, so a change made through the getter shows in inputs;
  // the count of 2 is the test's and the filter's.
  t->getTomoInputs()->NumIter = 7;
  EXPECT_EQ(inputs->NumIter, 7);
  EXPECT_EQ(inputs.use_count(), 2);
}

}  // namespace

#include <set>
#include <sstream>
#include <thread>

namespace {

// Reports from several threads at once come out as whole lines.
TEST(Observer, ConcurrentReportsNeverInterleave) {
  Observable o;
  Observer printer;
  o.addObserver(&printer);
  // Eight threads send 200 lines each, every thread using a 120-character body of its own letter.
  const int threads = 8, lines = 200;
  testing::internal::CaptureStdout();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&o, t] {
      const std::string body(120, static_cast<char>('a' + t));
      // Odd i prints the bare body; even i uses kind 4 and prints "N% body", so a head is either
      // empty or ends in a space.
      for (int i = 0; i < lines; ++i) o.notify(body, i % 100, i % 2 ? kReportMessage : 4);
    });
  }
  for (auto& th : pool) th.join();
  std::istringstream out(testing::internal::GetCapturedStdout());
  std::string line;
  int count = 0;
  while (std::getline(out, line)) {
    ++count;
    // The last 120 characters must all be one letter; any mix would mean two lines interleaved.
    const std::string body = line.substr(line.size() - 120);
    EXPECT_EQ(body, std::string(120, body[0])) << line;
    const std::string head = line.substr(0, line.size() - 120);
    EXPECT_TRUE(head.empty() || head.back() == ' ') << line;
  }
  // Lines run together would lower the count below 1600.
  EXPECT_EQ(count, threads * lines);
}

}  // namespace
