#include "service/storage/RecordKeeper.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "platform/Files.h"
#include "service/storage/RecordSpool.h"
#include "utility/log/RunLog.h"
#include "utility/text/PathHelpers.h"

namespace tavok {

namespace {

// Waits until what was written to the file, or the names in the folder,
// are on the disk (a folder opens for reading like a file). False when it
// could not.
bool syncToDisk(const std::string& path) {
  std::FILE* file = platform::openFile(path, "rb");
  if (!file) return false;
  const bool ok = ::fsync(::fileno(file)) == 0;
  std::fclose(file);
  return ok;
}

std::string folderOf(const std::string& path) {
  return path.find('/') == std::string::npos && path.find('\\') == std::string::npos
             ? "."
             : dirName(path);
}

// The spool's remainder after a store that did not finish: the records not
// stored of the chunk, then every record the reader has not read yet. With
// sync the new file is on the disk before it replaces the old one, and the
// replacement after.
bool rewriteRemainder(const std::string& path, const std::vector<MsgRecord>& chunk,
                      SpoolReader& reader, std::size_t piece, bool sync) {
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
  ok = ok && (!sync || syncToDisk(fresh));
  if (ok && platform::moveFile(fresh, path)) {
    if (sync) syncToDisk(folderOf(path));
    return true;
  }
  writeLogLine("错误：记录暂存文件%s未能更新，其中已入库的记录可能再次入库\n", path.c_str());
  platform::removeFile(fresh);
  return false;
}

}  // namespace

// Destroyed at the end of the process, perhaps on a thread whose
// thread_local objects are gone: only a keeper still running is stopped;
// records an earlier stop could not spool are not tried again here.
RecordKeeper::~RecordKeeper() {
  if (thread_.joinable()) stop();
}

void RecordKeeper::start(Store store, Options options, StartStep startStep) {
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
  const bool wasRunning = thread_.joinable();
  if (wasRunning) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  while (!memory_.empty() && spoolLocked(memory_.front())) {
    memoryRecords_ -= memory_.front().records.size();
    memory_.pop_front();
  }
  if (!memory_.empty())
    writeLogLine(
        "错误：%zu条待入库记录无处保存：暂存文件%s无法写入，记录只在内存中，进程结束即丢失\n",
        memoryRecords_, options_.spoolPath.c_str());
  if (wasRunning) writeLogLine("%zu records spooled\n", spooledLocked());
  ready_ = false;
  stopping_ = false;
  finalPass_ = false;
}

bool RecordKeeper::keepIfHolding(std::vector<MsgRecord>& records) {
  RecordBatch batch;
  batch.records.swap(records);
  const bool kept = keepIfHolding(batch);
  if (!kept) records.swap(batch.records);
  return kept;
}

void RecordKeeper::keep(std::vector<MsgRecord>& records) {
  RecordBatch batch;
  batch.records.swap(records);
  keep(batch);
}

bool RecordKeeper::keepIfHolding(RecordBatch& batch) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!holdingLocked()) return false;
  keepLocked(batch, false);
  return true;
}

void RecordKeeper::keep(RecordBatch& batch) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!outage_ && !batch.records.empty()) {
    outage_ = true;
    writeLogLine("错误：记录数据库不可用，记录暂存，数据库恢复后入库\n");
  }
  keepLocked(batch, false);
}

void RecordKeeper::keepRestored(RecordBatch& batch) {
  std::lock_guard<std::mutex> lock(mutex_);
  keepLocked(batch, false);
}

void RecordKeeper::spool(RecordBatch& batch) {
  std::lock_guard<std::mutex> lock(mutex_);
  keepLocked(batch, true);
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

void RecordKeeper::keepLocked(RecordBatch& batch, bool toSpool) {
  if (batch.records.empty()) {
    forget(batch.journal);
    return;
  }
  toSpool = toSpool || memoryRecords_ + inFlight_ + batch.records.size() > options_.inMemory;
  if (!toSpool || !spoolLocked(batch)) {
    memoryRecords_ += batch.records.size();
    memory_.push_back(std::move(batch));
  }
  batch.records.clear();
  changed_.notify_all();
}

// The batch goes to the end of the spool; its journal ticket is done then.
bool RecordKeeper::spoolLocked(RecordBatch& batch) {
  if (!appendToSpool(options_.spoolPath, batch.records, options_.syncSpool)) return false;
  spoolWaiting_ = true;
  forget(batch.journal);
  return true;
}

void RecordKeeper::forget(JournalTicket& ticket) {
  if (options_.journal != nullptr)
    options_.journal->release(ticket);
  else
    ticket.clear();
}

std::size_t RecordKeeper::spooledLocked() const {
  return countSpoolRecords(options_.spoolPath) + countSpoolRecords(inHandPath());
}

void RecordKeeper::countAtStart() {
  std::lock_guard<std::mutex> lock(mutex_);
  writeLogLine("%zu records restored from the spool\n", spooledLocked());
}

bool RecordKeeper::runStartStep() {
  try {
    return !startStep_ || startStep_();
  } catch (...) {
    writeLogLine("处理线程：(ERROR)记录入库线程捕获到未处理的异常\n");
    return true;
  }
}

void RecordKeeper::run() {
  countAtStart();
  bool started = runStartStep();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_ = true;
  }
  changed_.notify_all();
  std::chrono::milliseconds wait = options_.firstPause;
  bool reached = true;
  bool tried = true;  // the start step, right now
  while (waitForWork(started)) {
    if (!started && !tried) started = runStartStep();
    tried = false;
    reached = retryOnce();
    if (reached && started) {
      wait = options_.firstPause;
      continue;
    }
    if (!reached)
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

bool RecordKeeper::waitForWork(bool started) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return stopping_ || memoryRecords_ > 0 || spoolWaiting_ || !started; });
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
      rewriteRemainder(path, chunk, reader, options_.spoolChunk, options_.syncSpool);
      return outcome == StoreOutcome::done;
    }
  }
  platform::removeFile(path);
  return true;
}

// Stores the batches kept in memory, oldest first, the front one joined by
// those after it up to a chunk. False when the database was unreachable;
// the records in hand then go back to the front.
bool RecordKeeper::drainMemory() {
  for (;;) {
    RecordBatch batch;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if ((stopping_ && !finalPass_) || memory_.empty()) return true;
      batch = std::move(memory_.front());
      memory_.pop_front();
      while (!memory_.empty() &&
             batch.records.size() + memory_.front().records.size() <= options_.spoolChunk) {
        RecordBatch& next = memory_.front();
        std::move(next.records.begin(), next.records.end(), std::back_inserter(batch.records));
        batch.journal.absorb(next.journal);
        memory_.pop_front();
      }
      memoryRecords_ -= batch.records.size();
      inFlight_ = batch.records.size();
    }
    const StoreOutcome outcome = storeSafely(batch.records);
    std::lock_guard<std::mutex> lock(mutex_);
    inFlight_ = 0;
    if (batch.records.empty()) {
      forget(batch.journal);
    } else {
      memoryRecords_ += batch.records.size();
      memory_.push_front(std::move(batch));
    }
    if (outcome == StoreOutcome::unreachable) return false;
  }
}

}  // namespace tavok
