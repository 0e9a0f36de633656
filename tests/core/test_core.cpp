/*
 * Checks the core services: message-box answers from the silent host and from a recorder with
 * scripted answers, log lines written from several threads, and the manual and system clocks.
 */
#include "core/clock.h"
#include "core/host.h"
#include "core/log.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(Host, SilentHostAnswersWithTheDefaultButton) {
  // With no host set, a box gets its default button, mbYes for a yes/no box given none, and mbOK
  // for a plain error box.
  SetHost(nullptr);
  EXPECT_EQ(Host().MessageBox(MessageKind::Warning, "x", mbYes | mbNo, mbNo), mbNo);
  EXPECT_EQ(Host().MessageBox(MessageKind::Warning, "x", mbYes | mbNo), mbYes);
  EXPECT_EQ(Host().MessageBox(MessageKind::Error, "x"), mbOK);
}

TEST(Host, RecorderScriptsAnswersAndRecordsStatus) {
  RecordingHost rec;
  ScopedHost scope(&rec);
  // One scripted answer: the first box gets mbNo, and the second, with the script used up, gets
  // its default mbYes.
  rec.Answers.push_back(mbNo);
  FillStatusBar(2, "Reading");
  EXPECT_EQ(Host().MessageBox(MessageKind::Warning, "Repeat?", mbYes | mbNo, mbYes), mbNo);
  EXPECT_EQ(Host().MessageBox(MessageKind::Warning, "Repeat?", mbYes | mbNo, mbYes), mbYes);
  ASSERT_EQ(rec.Messages.size(), 2);
  EXPECT_EQ(rec.Status[2], QStringList{"Reading"});
}

TEST(Log, NothingHappensWithoutSinkAndOrderIsKeptAcrossThreads) {
  FillText("lost"); // no sink: must not crash and must not appear later
  RecordingLog log;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i)
        FillText(QString("%1:%2").arg(t).arg(i));
    });
  for (auto &th : threads)
    th.join();
  // Four threads of 500 lines give exactly 2000, so the line logged before any sink existed never
  // arrives.
  const QStringList lines = log.Lines();
  ASSERT_EQ(lines.size(), 2000);
  // Per thread the lines must come in the order that thread logged them.
  int next[4] = {0, 0, 0, 0};
  for (const QString &l : lines) {
    const QStringList parts = l.mid(2).split(':');
    const int t = parts[0].toInt();
    // next[t] is the index thread t should have logged next, so any reordering within one thread
    // fails here.
    EXPECT_EQ(parts[1].toInt(), next[t]++);
  }
}

TEST(Clock, ManualClockMovesOnlyWhenTold) {
  ManualClock c(100);
  EXPECT_EQ(c.NowMs(), 100);
  c.Advance(5);
  EXPECT_EQ(c.NowMs(), 105);
  const int64_t a = SystemClock().NowMs();
  EXPECT_GE(SystemClock().NowMs(), a);
}
