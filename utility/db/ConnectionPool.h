#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "utility/config/SettingKey.h"
#include "utility/db/DbConnection.h"
#include "utility/db/DbConnector.h"

namespace tavok {

// The database connection pool: independent sets of connections, one per
// database index, each built on the first request for its index from the
// module-folder config.ini ([db<index>], then [db], key by key: dbstr or
// dbstr-crypt, pool-size, login-timeout), lent to one thread at a time and
// closed at the end of the service. The pool owns every connection it made.
// All members: any thread.
//
// Locks: the getter lock (recursive, one for all indexes) is held for the
// whole of getConnection, building and waiting included, so requests of all
// indexes are served one at a time. The pool mutex guards the maps only and
// is taken briefly; releases and retirements take only it, so they can free
// a connection while a getter waits. Order: getter lock, then pool mutex.
//
// A waiting request sleeps on a condition variable that every release,
// retirement and drop signals. When one request has waited leakReportAfter,
// the pool writes its one leak report (every connection of every index with
// its holder thread and taking site); the wait then goes on.
// What a set is built from: the module folder's config.ini, [db<index>]
// then [db], read at each build.
struct ConnectionPoolSettings {
  std::string dbstr;  // the descrambled dbstr-crypt when that is set
  int loginTimeout = 5;
  int poolSize = 3;
};
std::span<const SettingKey<ConnectionPoolSettings>> connectionPoolSettingKeys();

class ConnectionPool {
 public:
  static constexpr int kIndexCount = 10;  // closing covers indexes 0 to 9
  static constexpr std::chrono::milliseconds kLeakReportAfter{10000};
  static constexpr std::size_t kConnectionTextRoom = 10240;
  static constexpr int kDefaultPoolSize = 3;
  static constexpr int kDefaultLoginTimeoutSeconds = 5;

  explicit ConnectionPool(DbConnector& connector,
                          std::chrono::milliseconds leakReportAfter = kLeakReportAfter);
  // Logs off every connection still in the pool.
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Builds the index's set when it has none, then waits until a connection
  // is free and takes it for the calling thread. nullptr when the set could
  // not be built (nothing made) or when every connection of the index is
  // retired (the pool is closing).
  DbConnection* getConnection(int index, const char* file, int line);
  // The first free connection (in connection order) taken by the calling
  // thread; nullptr when none is free.
  DbConnection* takeFree(int index, const char* file, int line);
  // Commits (or rolls back) the connection's open work and marks it free;
  // nullptr does nothing. Always ends the taken state: after a failed
  // commit the work is rolled back; when that fails too, or the connection's
  // link is broken (DbConnection::linkLost), it is logged off and
  // dropped, and so are the index's free connections after a broken link
  // (borrowed ones when they come back). An index left empty is built again
  // on its next request. Returns the commit's or rollback's failure.
  DbStatus release(DbConnection* connection, bool commit, int index);
  // Marks a taken connection retired: it is never lent again.
  void retire(DbConnection* connection, int index);
  // True when every connection of the index is retired, and for an index
  // without a set.
  bool allRetired(int index);
  // Waits for every borrowed connection of the index to come back, retiring
  // each, then logs off and drops the set. -1 closes indexes 0 to 9.
  void close(int index);

  // Connections the index holds, retired ones included.
  std::size_t connectionCount(int index);

 private:
  enum class State { free = 0, taken = 1, retired = 2 };
  struct Entry {
    std::unique_ptr<DbConnection> connection;
    State state = State::free;
    uint32_t holder = 0;  // taker's thread id; 0 given back; all ones retired
    std::string file;     // taking site, ("", 0) when given back
    int line = 0;
    bool dropOnRelease = false;  // its link's server went away while lent
  };
  using Set = std::map<DbConnection*, Entry>;  // in connection order
  using Dropped = std::vector<std::unique_ptr<DbConnection>>;

  DbConnection* waitForConnection(int index, const char* file, int line, bool mayBuild);
  bool build(int index);
  std::unique_ptr<DbConnection> logOn(const DbLogOn& request);
  DbConnection* takeFreeLocked(Set& set, const char* file, int line);
  static bool allRetiredLocked(const Set& set);
  void dropAfterLostLink(Set& set, Dropped& dropped);
  std::string leakReportLocked() const;

  DbConnector& connector_;
  const std::chrono::milliseconds leakReportAfter_;
  std::recursive_mutex getterLock_;
  std::mutex mutex_;
  std::condition_variable freed_;  // signalled under mutex_ changes
  std::map<int, Set> sets_;        // Guarded by mutex_.
  bool leakReported_ = false;      // Guarded by mutex_.
};

}  // namespace tavok
