/*
 * Hands every caller the same start signal, built on first use.
 */
#include "service/StartSignal.h"

namespace tavok {

StartSignal& doorServiceStartSignal() {
  static StartSignal signal;
  return signal;
}

}  // namespace tavok
