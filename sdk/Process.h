#pragma once

namespace tavok {

class BizHandler;
class ConnectionPool;
class ListChecks;
class PendingReplies;
class RecordStorage;
class StreamManager;
class UserTable;

// The objects of the process that a running service uses and that outlive a
// run, made in the order of the members below and destroyed in the reverse
// (the .cpp says why this order). Each one belongs to its own layer, whose
// Part-named functions and exports reach it there; the process object makes
// them all, in this order, before the first start's threads run and before
// the stop at process end is armed, so that they are destroyed after the
// stop.
class Process {
 public:
  // The process's one: the first call makes every object; later calls find
  // them made. Every start calls it first. Any thread.
  static Process& atStart();

  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  StreamManager& registry() const { return registry_; }
  PendingReplies& pendingReplies() const { return pendingReplies_; }
  ConnectionPool& connectionPool() const { return connectionPool_; }
  UserTable& userTable() const { return userTable_; }
  BizHandler& service() const { return service_; }
  ListChecks& lists() const { return lists_; }
  RecordStorage& recordStorage() const { return recordStorage_; }

 private:
  Process();

  StreamManager& registry_;
  PendingReplies& pendingReplies_;
  ConnectionPool& connectionPool_;
  BizHandler& service_;
  ListChecks& lists_;
  UserTable& userTable_;
  RecordStorage& recordStorage_;
};

}  // namespace tavok
