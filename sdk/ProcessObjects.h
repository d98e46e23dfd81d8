#pragma once

namespace tavok {

// Makes the objects of the process that a running service uses and that
// outlive a run, in a fixed order (written down in the .cpp), so that they
// exist before the stop is armed for the end of the process and are
// destroyed after it. Each is made once, on first use; later calls find
// them made. Any thread.
void makeProcessObjects();

}  // namespace tavok
