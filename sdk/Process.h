#pragma once
#include <mutex>

#include "sdk/CommandFields.h"
#include "sdk/cards/ElevatorCardCommands.h"
#include "utility/config/ProcessSettings.h"
#include "utility/config/ReadOnceSettings.h"

namespace tavok {

class BizHandler;
class ConnectionPool;
class ListChecks;
class PendingReplies;
class RecordStorage;
class StreamManager;
class SyncRightManager;
class UserTable;

// The settings the process reads from the host program's config.ini once,
// each at its first use, and keeps until the process ends; the commands get
// them from here. Any thread.
class ProcessReadOnce {
 public:
  ProcessReadOnce();
  ProcessReadOnce(const ProcessReadOnce&) = delete;
  ProcessReadOnce& operator=(const ProcessReadOnce&) = delete;

  // The load-time settings; every export reads them first. The reports read
  // them at every call, so after the first read no lock is taken.
  const LoadTimeSettings& loadTime();
  // [options] force-3byte-card: the controller commands' card fields.
  CommandFieldSettings commandFields() { return commandFields_.get(); }
  // [card] start-floor-block: the elevator-card commands.
  ElevatorCardSettings elevatorCard() { return elevatorCard_.get(); }

 private:
  std::once_flag loadTimeRead_;
  LoadTimeSettings loadTime_;  // set once, under loadTimeRead_
  ReadOnceSettings<CommandFieldSettings> commandFields_;
  ReadOnceSettings<ElevatorCardSettings> elevatorCard_;
};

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

  // The settings the process reads once: made at the first call, which
  // may come before any start. Any thread.
  static ProcessReadOnce& readOnce();

  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  StreamManager& registry() const { return registry_; }
  PendingReplies& pendingReplies() const { return pendingReplies_; }
  ConnectionPool& connectionPool() const { return connectionPool_; }
  SyncRightManager& rights() const { return rights_; }
  UserTable& userTable() const { return userTable_; }
  BizHandler& service() const { return service_; }
  ListChecks& lists() const { return lists_; }
  RecordStorage& recordStorage() const { return recordStorage_; }

 private:
  Process();

  StreamManager& registry_;
  PendingReplies& pendingReplies_;
  ConnectionPool& connectionPool_;
  SyncRightManager& rights_;
  BizHandler& service_;
  ListChecks& lists_;
  UserTable& userTable_;
  RecordStorage& recordStorage_;
};

}  // namespace tavok
