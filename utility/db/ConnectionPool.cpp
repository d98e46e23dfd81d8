#include "utility/db/ConnectionPool.h"

#include <cstdio>

#include "platform/Paths.h"
#include "platform/Threads.h"
#include "utility/config/Config.h"
#include "utility/db/DbError.h"
#include "utility/log/RunLog.h"
#include "utility/text/PathHelpers.h"

namespace tavok {

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kRetiredHolder = 0xffffffffu;

uint32_t callingThread() { return static_cast<uint32_t>(platform::threadId()); }

}  // namespace

ConnectionPool::ConnectionPool(DbConnector& connector, std::chrono::milliseconds leakReportAfter)
    : connector_(connector), leakReportAfter_(leakReportAfter) {}

ConnectionPool::~ConnectionPool() = default;

DbConnection* ConnectionPool::getConnection(int index, const char* file, int line) {
  // Held for the whole wait, so getters are served one after another, whichever index they ask
  // for. Returning a connection must therefore never need this lock.
  std::lock_guard<std::recursive_mutex> getter(getterLock_);
  return waitForConnection(index, file, line, true);
}

// Call with getterLock_ held and mutex_ free. Returns null when the set is empty and cannot or may
// not be built, or when every connection in it is retired.
DbConnection* ConnectionPool::waitForConnection(int index, const char* file, int line,
                                                bool mayBuild) {
  const Clock::time_point started = Clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Looked up again on every pass: the mutex is given up while building and waiting, and close
    // may erase the set meanwhile.
    Set& set = sets_[index];
    if (set.empty()) {
      if (!mayBuild) return nullptr;
      // build takes the mutex itself for each connection it adds, so holding it here would
      // deadlock.
      lock.unlock();
      bool built = build(index);
      lock.lock();
      if (!built) return nullptr;
      continue;
    }
    if (DbConnection* connection = takeFreeLocked(set, file, line)) return connection;
    // A retired connection never becomes free again, so waiting on would never end.
    if (allRetiredLocked(set)) return nullptr;
    // The report is written once for the whole pool; later waits, for any index, have no time
    // limit.
    if (leakReported_) {
      freed_.wait(lock);
      continue;
    }
    if (Clock::now() - started < leakReportAfter_) {
      // The deadline counts from the start of the call, so wake-ups that bring no free connection
      // do not postpone the report.
      freed_.wait_until(lock, started + leakReportAfter_);
      continue;
    }
    leakReported_ = true;
    // The text is gathered under the lock for a consistent picture and written after unlocking, so
    // logging holds up nobody.
    std::string report = leakReportLocked();
    lock.unlock();
    writeLogLine("可能有连接未释放！连接信息：\n%s", report.c_str());
    lock.lock();
  }
}

// Turns both kinds of failure, a null result with a status and a thrown exception, into one log
// line and a null return, so build only has to test the pointer.
std::unique_ptr<DbConnection> ConnectionPool::logOn(const DbLogOn& request) {
  DbStatus status;
  std::string failure;
  try {
    std::unique_ptr<DbConnection> connection = connector_.logOn(request, status);
    if (connection) return connection;
    failure = TAVOK_DB_ERROR_TEXT(DbError(status));
  } catch (...) {
    failure = kUnknownDbException;
  }
  writeLogLine("错误：%s", failure.c_str());
  return nullptr;
}

namespace {

constexpr SettingAt kBuild{SettingMoment::EachStart, SettingFile::Module,
                           SettingSection::IndexedThenPlain};
constexpr SettingKey<ConnectionPoolSettings> kRows[] = {
    connectionKey(kBuild, "db", "dbstr", "dbstr-crypt", ConnectionPool::kConnectionTextRoom - 1,
                  &ConnectionPoolSettings::dbstr),
    intKey(kBuild, "db", "login-timeout", ConnectionPool::kDefaultLoginTimeoutSeconds,
           &ConnectionPoolSettings::loginTimeout),
    intKey(kBuild, "db", "pool-size", ConnectionPool::kDefaultPoolSize,
           &ConnectionPoolSettings::poolSize),
};

}  // namespace

std::span<const SettingKey<ConnectionPoolSettings>> connectionPoolSettingKeys() { return kRows; }

// Relative file names in the connection text are meant against the module
// folder, which stays the current folder afterwards: the current-folder
// config.ini and the service's relative data folders resolve against it.
bool ConnectionPool::build(int index) {
  const std::string config = moduleConfigPath();
  if (!config.empty()) platform::setCurrentFolder(dirName(config));
  ConnectionPoolSettings settings;
  readSettings(connectionPoolSettingKeys(), settings, index);
  DbLogOn request;
  request.connectionText = settings.dbstr;
  request.baseFolder = platform::currentFolder();
  request.loginTimeoutSeconds = settings.loginTimeout;
  const int size = settings.poolSize;

  int made = 0;
  for (int i = 0; i < size; ++i) {
    std::unique_ptr<DbConnection> connection = logOn(request);
    if (!connection) break;  // the ones made so far stay
    std::lock_guard<std::mutex> lock(mutex_);
    DbConnection* key = connection.get();
    sets_[index][key].connection = std::move(connection);
    ++made;
  }
  const std::string module = moduleDir();
  if (!module.empty()) platform::setCurrentFolder(module);
  return made > 0;
}

// Never waits or builds, and uses find so that asking for an unknown index does not create an
// empty set.
DbConnection* ConnectionPool::takeFree(int index, const char* file, int line) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = sets_.find(index);
  return found == sets_.end() ? nullptr : takeFreeLocked(found->second, file, line);
}

DbConnection* ConnectionPool::takeFreeLocked(Set& set, const char* file, int line) {
  for (auto& [key, entry] : set) {
    if (entry.state != State::free) continue;
    entry.state = State::taken;
    // Holder, file and line serve the leak report, which names who still has the connection.
    entry.holder = callingThread();
    entry.file = file ? file : "";
    entry.line = line;
    return key;
  }
  return nullptr;
}

DbStatus ConnectionPool::release(DbConnection* connection, bool commit, int index) {
  if (!connection) return DbStatus::success();
  // Runs before the set is looked up, so the transaction ends even if the connection is not found
  // under this index.
  DbStatus result = commit ? connection->commitConfirmed() : connection->rollback();
  connection->note(result);
  bool drop = false;
  if (!result.ok) {
    // A failed commit is rolled back so that the connection can be lent again. It is dropped if
    // that rollback, or the one asked for, fails; the caller gets the first result either way.
    DbStatus undone = commit ? connection->rollback() : result;
    connection->note(undone);
    drop = !undone.ok;
  }
  const bool lost = connection->linkLost();
  Dropped dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto set = sets_.find(index);
    if (set == sets_.end()) return result;
    auto entry = set->second.find(connection);
    if (entry == set->second.end()) return result;
    // The returning connection is still marked taken here, so the sweep does not erase it and
    // entry stays valid for the lines below.
    if (lost) dropAfterLostLink(set->second, dropped);
    if (drop || lost || entry->second.dropOnRelease) {
      dropped.push_back(std::move(entry->second.connection));
      set->second.erase(entry);
    } else {
      entry->second.state = State::free;
      entry->second.holder = 0;
      entry->second.file.clear();
      entry->second.line = 0;
    }
  }
  // Needed after a drop too: a waiter that finds the set empty builds a new one.
  freed_.notify_all();
  return result;  // dropped connections log off here, outside the lock
}

// The server behind a broken link has most likely dropped every session of
// the set: the free ones go now, borrowed ones when they come back, so the
// next request after the server is back gets a freshly built set.
void ConnectionPool::dropAfterLostLink(Set& set, Dropped& dropped) {
  for (auto it = set.begin(); it != set.end();) {
    if (it->second.state == State::free) {
      dropped.push_back(std::move(it->second.connection));
      it = set.erase(it);
      continue;
    }
    if (it->second.state == State::taken) it->second.dropOnRelease = true;
    ++it;
  }
}

// The entry stays in its set and keeps the connection open, but is not lent again. The wake-up
// lets a waiter notice that nothing is left to wait for.
void ConnectionPool::retire(DbConnection* connection, int index) {
  if (!connection) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto set = sets_.find(index);
    if (set == sets_.end()) return;
    auto entry = set->second.find(connection);
    if (entry == set->second.end()) return;
    entry->second.state = State::retired;
    entry->second.holder = kRetiredHolder;
  }
  freed_.notify_all();
}

// An empty set counts as all retired, which is why waitForConnection tests for emptiness first.
bool ConnectionPool::allRetiredLocked(const Set& set) {
  for (const auto& [key, entry] : set)
    if (entry.state != State::retired) return false;
  return true;
}

bool ConnectionPool::allRetired(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto set = sets_.find(index);
  return set == sets_.end() || allRetiredLocked(set->second);
}

// Borrows and retires the connections one by one, so it waits until every borrower has returned
// theirs. A thread that still holds a connection of this index would wait for itself. A later
// getConnection builds the set anew.
void ConnectionPool::close(int index) {
  if (index == -1) {
    for (int i = 0; i < kIndexCount; ++i) close(i);
    return;
  }
  while (!allRetired(index)) {
    DbConnection* connection = nullptr;
    {
      std::lock_guard<std::recursive_mutex> getter(getterLock_);
      // Building is not allowed here, otherwise closing an empty set would log on new connections
      // just to close them.
      connection = waitForConnection(index, __FILE__, __LINE__, false);
    }
    if (!connection) break;
    retire(connection, index);
  }
  Set closing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto set = sets_.find(index);
    if (set == sets_.end()) return;
    // Moved into a local set so that the connections are destroyed after the mutex is released.
    closing.swap(set->second);
    sets_.erase(set);
  }
  freed_.notify_all();
}  // the set's connections log off here

std::size_t ConnectionPool::connectionCount(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto set = sets_.find(index);
  return set == sets_.end() ? 0 : set->second.size();
}

// Call with mutex_ held. Lists every connection of every index, free ones included; a released one
// shows thread 0 and no file.
std::string ConnectionPool::leakReportLocked() const {
  std::string report;
  for (const auto& [index, set] : sets_) {
    for (const auto& [key, entry] : set) {
      char line[1024];
      std::snprintf(line, sizeof line, "db=%d, conn=%p, thread=%u, file=%s, line=%d\n", index,
                    static_cast<const void*>(key), entry.holder, entry.file.c_str(), entry.line);
      report += line;
    }
  }
  return report;
}

}  // namespace tavok
