// Appends from many threads at once (one per port): those that wait while another is on its way
// to the disk go together with one sync, and none returns before the sync that covers it.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "file_sync.h"
#include "history.h"

namespace pemaro {
namespace {

using namespace std::chrono_literals;

HistoryEntry Read(int port) {
  HistoryEntry entry;
  entry.kind = EntryKind::Read;
  entry.port = QStringLiteral("COM%1").arg(port);
  entry.device = QStringLiteral("/dev/ttyUSB%1").arg(port);
  entry.block = BandBlock{static_cast<std::uint8_t>(port)};
  return entry;
}

// Stands in for the disk's wait (only the history's is asked for here: no write is held): each
// sync is held back until the test lets it go, and says what the test wants.
class HeldBackDisk {
 public:
  HeldBackDisk() {
    replaceDiskSyncForTests([this](QFile&) {
      std::unique_lock<std::mutex> lock(mutex_);
      const int mine = ++begun_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return let_ >= mine; });
      return !failFrom_ || mine < failFrom_;
    });
  }
  ~HeldBackDisk() { replaceDiskSyncForTests({}); }

  // Waits until `count` syncs have begun; false after a long while.
  bool awaitBegun(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return begun_ >= count; });
  }
  void letGo(int count) {
    const std::lock_guard<std::mutex> lock(mutex_);
    let_ = count;
    changed_.notify_all();
  }
  void failFrom(int sync) { failFrom_ = sync; }
  int begun() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return begun_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int begun_ = 0;
  int let_ = 0;
  int failFrom_ = 0;  // this sync and those after it fail; 0 for none
};

struct Appender {
  HistoryEntry entry;
  QString problem;
  std::atomic<bool> returned{false};
  std::thread thread;
};

class GroupCommit : public testing::Test {
 protected:
  // Port 1 appends alone and is held in its sync; ports 2..8 then come while it is there.
  void StartEightWithTheFirstHeldInItsSync() {
    for (int port = 1; port <= 8; ++port) {
      auto& a = appenders_[static_cast<std::size_t>(port - 1)];
      a.entry = Read(port);
      a.thread = std::thread([this, &a] {
        a.problem = history_.append(a.entry);
        a.returned = true;
      });
      if (port == 1) {
        ASSERT_TRUE(disk_.awaitBegun(1));
      }
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (history_.appendsWaiting() < 7 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(history_.appendsWaiting(), 7u);
  }
  int Returned() const {
    int count = 0;
    for (const auto& a : appenders_) count += a.returned ? 1 : 0;
    return count;
  }
  void TearDown() override {
    disk_.letGo(1000);
    for (auto& a : appenders_) {
      if (a.thread.joinable()) a.thread.join();
    }
  }

  QTemporaryDir dir_;
  QString path_ = dir_.path() + QStringLiteral("/state/PemaroSetBand/history.jsonl");
  History history_{path_};
  HeldBackDisk disk_;
  std::array<Appender, 8> appenders_;
};

TEST_F(GroupCommit, EntriesThatWaitTogetherShareOneSyncAndNoneReturnsBeforeIt) {
  StartEightWithTheFirstHeldInItsSync();
  EXPECT_EQ(Returned(), 0);
  disk_.letGo(1);
  ASSERT_TRUE(disk_.awaitBegun(2));
  // The seven are written and on their way to the disk: still none of them is told kept.
  while (!appenders_[0].returned) std::this_thread::yield();
  EXPECT_EQ(Returned(), 1);
  disk_.letGo(1000);
  for (auto& a : appenders_) a.thread.join();
  EXPECT_EQ(disk_.begun(), 2) << "one sync for the first entry, one for the seven that waited";

  const History::Contents contents = history_.read();
  EXPECT_TRUE(contents.warnings.isEmpty());
  ASSERT_EQ(contents.entries.size(), 8u);
  EXPECT_EQ(contents.entries[0].port, QStringLiteral("COM1"));
  std::vector<qint64> ids;
  for (const auto& a : appenders_) {
    EXPECT_EQ(a.problem, QString());
    // The id each caller was given is its own entry's in the file.
    const auto kept = std::find_if(contents.entries.begin(), contents.entries.end(),
                                   [&](const HistoryEntry& e) { return e.port == a.entry.port; });
    ASSERT_NE(kept, contents.entries.end()) << a.entry.port.toStdString();
    EXPECT_EQ(kept->id, a.entry.id) << a.entry.port.toStdString();
    EXPECT_EQ(kept->block, a.entry.block);
    ids.push_back(a.entry.id);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<qint64>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(GroupCommit, ASyncThatFailsFailsEveryEntryItCoversAndLeavesNoneOfThem) {
  disk_.failFrom(2);
  StartEightWithTheFirstHeldInItsSync();
  disk_.letGo(1000);
  for (auto& a : appenders_) a.thread.join();
  EXPECT_EQ(appenders_[0].problem, QString());
  for (std::size_t i = 1; i < appenders_.size(); ++i) {
    EXPECT_TRUE(appenders_[i].problem.contains(QStringLiteral("history.jsonl"))) << appenders_[i].problem.toStdString();
  }
  const History::Contents kept = history_.read();
  ASSERT_EQ(kept.entries.size(), 1u);
  EXPECT_EQ(kept.entries[0].port, QStringLiteral("COM1"));
  // None of the seven took an id: the next entry has the one after the first's.
  disk_.failFrom(0);
  HistoryEntry next = Read(9);
  ASSERT_EQ(history_.append(next), QString());
  EXPECT_EQ(next.id, 2);
}

}  // namespace
}  // namespace pemaro
