#include "service/storage/RecordKeeper.h"

#include <algorithm>

#include "platform/Files.h"
#include "service/storage/RecordSpool.h"
#include "utility/base/RunLog.h"

namespace tavok {

namespace {

// The spool's remainder after a store that did not finish: the records not
// stored of the chunk, then every record the reader has not read yet.
bool rewriteRemainder(const std::string& path, const std::vector<MsgRecord>& chunk,
                      SpoolReader& reader, std::size_t piece) {
  const std::string fresh = path + ".new";
  platform::removeFile(fresh);
  bool ok = chunk.empty() || appendToSpool(fresh, chunk);
  std::vector<MsgRecord> rest;
  MsgRecord record;
  while (ok && reader.next(record)) {
    rest.push_back(std::move(record));
    if (rest.size() >= piece) {
      ok = appendToSpool(fresh, rest);
      rest.clear();
    }
  }
  ok = ok && (rest.empty() || appendToSpool(fresh, rest));
  if (ok && !platform::pathExists(fresh)) return platform::removeFile(path);
  if (ok && platform::moveFile(fresh, path)) return true;
  writeLogLine("错误：记录暂存文件%s未能更新，其中已入库的记录可能再次入库\n", path.c_str());
  platform::removeFile(fresh);
  return false;
}

}  // namespace

RecordKeeper::~RecordKeeper() { stop(); }

void RecordKeeper::start(Store store, Options options, std::function<void()> startStep) {
  if (thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    store_ = std::move(store);
    options_ = std::move(options);
    startStep_ = std::move(startStep);
    stopping_ = false;
    ready_ = false;
    spoolWaiting_ = platform::pathExists(options_.spoolPath) || platform::pathExists(inHandPath());
  }
  thread_ = std::thread([this] { run(); });
}

void RecordKeeper::stop() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  while (!memory_.empty() && appendToSpool(options_.spoolPath, memory_.front())) {
    memoryRecords_ -= memory_.front().size();
    memory_.pop_front();
    spoolWaiting_ = true;
  }
  if (!memory_.empty())
    writeLogLine("错误：%zu条待入库记录未能写入暂存文件，留在内存中\n", memoryRecords_);
  ready_ = false;
  stopping_ = false;
  finalPass_ = false;
}

bool RecordKeeper::keepIfHolding(std::vector<MsgRecord>& records) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!holdingLocked()) return false;
  keepLocked(records);
  return true;
}

void RecordKeeper::keep(std::vector<MsgRecord>& records) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!outage_ && !records.empty()) {
    outage_ = true;
    writeLogLine("错误：记录数据库不可用，记录暂存，数据库恢复后入库\n");
  }
  keepLocked(records);
}

std::size_t RecordKeeper::inMemory() {
  std::lock_guard<std::mutex> lock(mutex_);
  return memoryRecords_ + inFlight_;
}

bool RecordKeeper::spoolWaiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return spoolWaiting_;
}

bool RecordKeeper::idle() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ready_ && !holdingLocked();
}

bool RecordKeeper::holdingLocked() const {
  return !ready_ || memoryRecords_ > 0 || inFlight_ > 0 || spoolWaiting_;
}

void RecordKeeper::keepLocked(std::vector<MsgRecord>& records) {
  if (records.empty()) return;
  if (memoryRecords_ + inFlight_ + records.size() > options_.inMemory &&
      appendToSpool(options_.spoolPath, records)) {
    spoolWaiting_ = true;
  } else {
    memoryRecords_ += records.size();
    memory_.push_back(std::move(records));
  }
  records.clear();
  changed_.notify_all();
}

void RecordKeeper::run() {
  try {
    if (startStep_) startStep_();
  } catch (...) {
    writeLogLine("处理线程：(ERROR)记录入库线程捕获到未处理的异常\n");
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_ = true;
  }
  changed_.notify_all();
  std::chrono::milliseconds wait = options_.firstPause;
  bool reached = true;
  while (waitForWork()) {
    reached = retryOnce();
    if (reached) {
      wait = options_.firstPause;
      continue;
    }
    writeLogLine("记录数据库不可用，%lld毫秒后重试\n", static_cast<long long>(wait.count()));
    if (!pause(wait)) break;
    wait = std::min(wait * 2, options_.longestPause);
  }
  // The stop: the batches in memory go to a database that answered at the
  // last try (stop spools what is left); a spool file waits for the next
  // start.
  if (!reached) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finalPass_ = true;
  }
  drainMemory();
}

// An exception counts as an unreachable database: the records stay kept.
StoreOutcome RecordKeeper::storeSafely(std::vector<MsgRecord>& records) {
  try {
    return store_(records);
  } catch (...) {
    writeLogLine("处理线程：(ERROR)记录入库线程捕获到未处理的异常\n");
    return StoreOutcome::unreachable;
  }
}

bool RecordKeeper::waitForWork() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stopping_ || memoryRecords_ > 0 || spoolWaiting_; });
  return !stopping_;
}

bool RecordKeeper::pause(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !changed_.wait_for(lock, duration, [this] { return stopping_; });
}

// One pass over everything kept; false when the database was unreachable.
bool RecordKeeper::retryOnce() {
  const std::string inHand = inHandPath();
  if (platform::pathExists(inHand) && !drainSpoolFile(inHand)) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return true;
    if (platform::pathExists(options_.spoolPath)) platform::moveFile(options_.spoolPath, inHand);
  }
  if (platform::pathExists(inHand) && !drainSpoolFile(inHand)) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    spoolWaiting_ = platform::pathExists(options_.spoolPath) || platform::pathExists(inHand);
  }
  if (!drainMemory()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (outage_ && !holdingLocked()) {
    outage_ = false;
    writeLogLine("记录数据库已恢复，暂存的记录已全部入库\n");
  }
  return true;
}

// Stores the spool file chunk by chunk and removes it. When the database
// goes away (or the service stops) in between, the file keeps exactly the
// records not stored yet. False when the database was unreachable.
bool RecordKeeper::drainSpoolFile(const std::string& path) {
  SpoolReader reader(path);
  if (!reader.isOpen()) {
    writeLogLine("错误：无法读取记录暂存文件=%s，已改名保留\n", path.c_str());
    platform::moveFile(path, path + ".unreadable");
    return true;
  }
  std::vector<MsgRecord> chunk;
  for (;;) {
    chunk.clear();
    MsgRecord record;
    while (chunk.size() < options_.spoolChunk && reader.next(record))
      chunk.push_back(std::move(record));
    if (chunk.empty()) break;
    const StoreOutcome outcome = storeSafely(chunk);
    bool stopping = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping = stopping_;
    }
    if (outcome == StoreOutcome::unreachable || stopping) {
      rewriteRemainder(path, chunk, reader, options_.spoolChunk);
      return outcome == StoreOutcome::done;
    }
  }
  platform::removeFile(path);
  return true;
}

// Stores the batches kept in memory, oldest first. False when the database
// was unreachable; the batch in hand then goes back to the front.
bool RecordKeeper::drainMemory() {
  for (;;) {
    std::vector<MsgRecord> records;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if ((stopping_ && !finalPass_) || memory_.empty()) return true;
      records = std::move(memory_.front());
      memory_.pop_front();
      memoryRecords_ -= records.size();
      inFlight_ = records.size();
    }
    const StoreOutcome outcome = storeSafely(records);
    std::lock_guard<std::mutex> lock(mutex_);
    inFlight_ = 0;
    if (!records.empty()) {
      memoryRecords_ += records.size();
      memory_.push_front(std::move(records));
    }
    if (outcome == StoreOutcome::unreachable) return false;
  }
}

}  // namespace tavok
