/*
 * Owns the single mutex that listMutex hands out by reference.
 */
#include "service/lists/ListMutex.h"

namespace tavok {

namespace {

std::mutex gListMutex;

}  // namespace

std::mutex& listMutex() { return gListMutex; }

}  // namespace tavok
