#include "sdk/Process.h"

#include "sdk/admin/PendingReplies.h"
#include "service/lists/UserTable.h"
#include "service/rights/SyncRightManager.h"
#include "service/services.h"
#include "service/storage/RecordStorage.h"
#include "service/verify/ListChecks.h"
#include "utility/db/db.h"
#include "utility/net/StreamManager.h"

namespace tavok {

// Statics are destroyed in the reverse of the order they were made, and the
// stop armed by each start (sdk/ProcessEnd) runs before everything made
// until then. So the first start makes them here, in the order of the
// members, before its threads run and before the stop is armed; at the end
// of the process the stop runs, then they are destroyed from the last to the
// first:
// 1. the connection registry: the maintenance thread, the endpoints and the
//    stop's removal of every connection use it;
// 2. the administration channel's pending replies;
// 3. the database connection pool, with the ODBC environment made before
//    it, so the environment outlives the pool;
// 4. the rights manager, with the host program's [options] it reads when
//    made: the message workers call it until the stop joins them;
// 5. the service object, made after the list checks it is given (the list
//    lock, the user table, the known controller ids that the message
//    workers learn, the white and black checks with the lists in force):
//    its pools are joined in its destructor, before the settings their
//    workers read and before the list checks;
// 6. record storage: the hand-over's open batch and the keeper.
// The process object itself is made after them and holds only references,
// so its own destruction comes first and ends nothing.
// Not made here: the run log and the load-time configuration, which are
// never destroyed; the settings the process reads once (readOnce), made at
// the first export, before any start, and so destroyed after the stop; and
// the read-once settings of the other layers, which read the configuration
// at their first use and so cannot be made earlier. When the process ends on
// a thread other than the one that started the service, those first used
// after that start are destroyed before the stop runs.
Process::Process()
    : registry_(*StreamManager::instance()),
      pendingReplies_(PendingReplies::instance()),
      connectionPool_(tavok::connectionPool()),
      rights_(SyncRightManager::instance()),
      service_(bizHandler()),
      lists_(service_.lists),
      userTable_(lists_.userTable()),
      recordStorage_(tavok::recordStorage()) {}

ProcessReadOnce::ProcessReadOnce()
    : commandFields_(loadCommandFieldSettings), elevatorCard_(loadElevatorCardSettings) {}

const LoadTimeSettings& ProcessReadOnce::loadTime() {
  std::call_once(loadTimeRead_, [this] { loadTime_ = readLoadTimeSettings(); });
  return loadTime_;
}

// Made apart from the objects above: the commands that read these may run
// before the first start, and none of them is used by the stop.
ProcessReadOnce& Process::readOnce() {
  static ProcessReadOnce settings;
  return settings;
}

Process& Process::atStart() {
  static Process process;
  return process;
}

}  // namespace tavok
