// The reader double built without rf_select, for a library that lacks one of
// the entry points the driver needs.
#define MASTERRD_WITHOUT_SELECT
#include "../MasterRD/MasterRD.cpp"
