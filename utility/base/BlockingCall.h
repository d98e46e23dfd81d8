#pragma once

namespace tavok {

// Work a thread holds back that has to go out before the thread blocks: a
// message worker's send batch holds answers, which must not wait behind an
// HTTP exchange or a database request. Lower layers that block call
// beforeBlocking(); whoever holds work back sets the hook. Both act on the
// calling thread only.
void setBeforeBlockingHook(void (*hook)());  // null: none
void beforeBlocking();                       // runs the thread's hook, if set

}  // namespace tavok
