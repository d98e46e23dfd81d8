#pragma once
#include "utility/db/DbStatus.h"

namespace tavok {

// Whether a database failure names the storage itself (its link, disk,
// space, write permission, locks, tables or columns) rather than one row's
// content. A failure that names the storage keeps the whole batch for the
// retry; any other failure may be a row refused for its content. Decided by
// SQLSTATE (its class or the whole code) and by the driver's message, for
// drivers that report every error as HY000 (the SQLite driver). Any thread.
bool namesTheStorage(const DbStatus& failure);

}  // namespace tavok
