// The record journal: appended records come back after a "kill" (a
// journal opened again without the first being closed), oldest first, until
// they are released; segments go once nothing in them is held.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "service/storage/RecordJournal.h"
#include "service/storage/RecordKeeper.h"
#include "support/LoopbackFixtures.h"
#include "support/TempFolder.h"

using namespace tavok;
using namespace std::chrono_literals;

namespace {

MsgRecord recordOf(int n) {
  MsgRecord r;
  r.cardNo = "C" + std::to_string(n);
  r.ctrl.logTime = "2024-05-06 07:08:09";
  r.time.year = 2024;
  return r;
}

std::vector<std::string> segmentFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> cardsOf(std::vector<RecordBatch>& batches) {
  std::vector<std::string> cards;
  for (const RecordBatch& b : batches)
    for (const MsgRecord& r : b.records) cards.push_back(r.cardNo);
  return cards;
}

RecordJournal::Options smallSegments(const std::string& folder, bool sync) {
  RecordJournal::Options o;
  o.folder = folder;
  o.sync = sync;
  o.segmentBytes = 400;  // a few records a segment
  o.restoreChunk = 2;
  return o;
}

// With and without waiting for the disk: the same files either way.
class RecordJournalSync : public ::testing::TestWithParam<bool> {};

TEST_P(RecordJournalSync, HeldRecordsComeBackOldestFirstAndReleasedOnesDoNot) {
  const bool sync = GetParam();
  TempFolder folder;
  std::vector<JournalTicket> tickets(10);
  {
    RecordJournal journal;
    ASSERT_TRUE(journal.open(smallSegments(folder.path(), sync)));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(journal.append(recordOf(i), tickets[i]));
    ASSERT_GT(segmentFiles(folder.path()).size(), 2u) << "the journal is cut into segments";
    // Stored out of order, as parallel database workers do.
    for (int i : {0, 1, 5, 2, 9}) journal.release(tickets[i]);
    EXPECT_EQ(journal.heldRecords(), 5u);
    // The process is killed here: nothing is closed.
    std::filesystem::copy(folder.path(), folder.path() + "-killed");
  }
  const std::string killed = folder.path() + "-killed";
  RecordJournal again;
  ASSERT_TRUE(again.open(smallSegments(killed, sync)));
  std::vector<RecordBatch> batches = again.restore();
  EXPECT_EQ(cardsOf(batches), (std::vector<std::string>{"C3", "C4", "C6", "C7", "C8"}))
      << "every held record, oldest first, and none released";
  for (const RecordBatch& b : batches) EXPECT_LE(b.records.size(), 2u);
  EXPECT_EQ(batches[0].records[0].ctrl.logTime, "2024-05-06 07:08:09");
  EXPECT_EQ(batches[0].records[0].time.year, 2024);

  // New records go to a segment of their own; the restored ones' segments
  // go as they are stored.
  JournalTicket fresh;
  ASSERT_TRUE(again.append(recordOf(100), fresh));
  for (RecordBatch& b : batches) again.release(b.journal);
  again.release(fresh);
  EXPECT_EQ(segmentFiles(killed).size(), 1u) << "only the open segment is left";
  EXPECT_TRUE(again.closeIfEmpty());
  EXPECT_TRUE(segmentFiles(killed).empty());
  std::filesystem::remove_all(killed);
}

INSTANTIATE_TEST_SUITE_P(RecordJournal, RecordJournalSync, ::testing::Bool());

// The keeper joins kept batches before it stores them; a record between
// two joined batches that waits elsewhere (another worker's batch) must not
// be forgotten with them.
TEST(RecordJournal, AJoinedTicketForgetsOnlyTheRecordsOfItsBatches) {
  TempFolder folder;
  std::vector<JournalTicket> tickets(3);
  {
    RecordJournal journal;
    ASSERT_TRUE(journal.open(smallSegments(folder.path(), false)));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(journal.append(recordOf(i), tickets[i]));
    tickets[0].absorb(tickets[2]);
    EXPECT_TRUE(tickets[2].empty());
    journal.release(tickets[0]);
    EXPECT_EQ(journal.heldRecords(), 1u);
    std::filesystem::copy(folder.path(), folder.path() + "-killed");
  }
  const std::string killed = folder.path() + "-killed";
  RecordJournal again;
  ASSERT_TRUE(again.open(smallSegments(killed, false)));
  std::vector<RecordBatch> batches = again.restore();
  EXPECT_EQ(cardsOf(batches), (std::vector<std::string>{"C1"}))
      << "the record between the joined batches is still held";
  std::filesystem::remove_all(killed);
}

TEST(RecordJournal, ATornOrDamagedEntryEndsTheRestoreOfItsSegment) {
  TempFolder folder;
  RecordJournal::Options o;
  o.folder = folder.path();
  {
    RecordJournal journal;
    ASSERT_TRUE(journal.open(o));
    JournalTicket ticket;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(journal.append(recordOf(i), ticket));
  }
  const std::vector<std::string> names = segmentFiles(folder.path());
  ASSERT_EQ(names.size(), 1u);
  const std::string path = folder.file(names[0]);
  std::string bytes = TempFolder::read(path);
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> cards;
    int logged;  // the line that some entry could not be read
  };
  std::string damaged = bytes;
  damaged[damaged.size() - 3] ^= 0x20;  // a byte of the last body
  const std::vector<Case> cases = {
      {"torn last entry", bytes.substr(0, bytes.size() - 5), {"C0", "C1"}, 1},
      {"damaged last entry", damaged, {"C0", "C1"}, 1},
      {"torn head", bytes + "TVKJ\x10", {"C0", "C1", "C2"}, 1},
      {"a killed process's zero tail", bytes + std::string(5000, '\0'), {"C0", "C1", "C2"}, 0},
      {"a torn entry before the zero tail",
       bytes.substr(0, bytes.size() - 80) + std::string(100, '\0'),
       {"C0", "C1"},
       1},
  };
  for (const Case& c : cases) {
    TempFolder::write(path, c.bytes);
    loopback::CapturedLog log;
    RecordJournal journal;
    ASSERT_TRUE(journal.open(o));
    std::vector<RecordBatch> batches = journal.restore();
    EXPECT_EQ(cardsOf(batches), c.cards) << c.what;
    EXPECT_EQ(log.count("有无法读取的部分"), c.logged) << c.what;
  }
}

// The keeper hands a batch's records back to the journal only once they
// are stored or in the spool; while it holds them in memory (the database
// away) a kill would find them in the journal.
TEST(RecordJournal, TheKeeperReleasesABatchOnlyOnceItIsStoredOrSpooled) {
  TempFolder folder;
  RecordJournal journal;
  RecordJournal::Options jo;
  jo.folder = folder.file("journal");
  ASSERT_TRUE(journal.open(jo));
  std::atomic<bool> reachable{false};
  RecordKeeper keeper;
  RecordKeeper::Options ko;
  ko.spoolPath = folder.file("records.spool");
  ko.inMemory = 5;
  ko.firstPause = 5ms;
  ko.longestPause = 20ms;
  ko.journal = &journal;
  keeper.start(
      [&reachable](std::vector<MsgRecord>& records) {
        if (!reachable) return StoreOutcome::unreachable;
        records.clear();
        return StoreOutcome::done;
      },
      ko, {});
  auto journaled = [&journal](int from, int n) {
    RecordBatch batch;
    for (int i = from; i < from + n; ++i) {
      batch.records.push_back(recordOf(i));
      EXPECT_TRUE(journal.append(batch.records.back(), batch.journal));
    }
    return batch;
  };
  RecordBatch inMemory = journaled(0, 3);
  keeper.keep(inMemory);
  RecordBatch beyondTheBound = journaled(3, 4);
  keeper.keep(beyondTheBound);
  EXPECT_TRUE(std::filesystem::exists(ko.spoolPath) ||
              std::filesystem::exists(ko.spoolPath + ".inserting"));
  EXPECT_EQ(journal.heldRecords(), 3u) << "the spooled batch is released, the one in memory held";
  reachable = true;
  ASSERT_TRUE(loopback::waitFor([&] { return keeper.idle(); }));
  EXPECT_EQ(journal.heldRecords(), 0u);
  keeper.stop();
  EXPECT_TRUE(journal.closeIfEmpty());
}

}  // namespace
