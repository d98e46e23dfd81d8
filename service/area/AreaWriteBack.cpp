#include "service/area/AreaWriteBack.h"

#include "service/area/AreaCardFiles.h"

namespace tavok {

AreaWriteBack::AreaWriteBack(AreaCardTables& tables, std::chrono::milliseconds pace)
    : tables_(tables), pace_(pace), thread_([this] { run(); }) {}

AreaWriteBack::~AreaWriteBack() { stop(); }

void AreaWriteBack::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

// A write-back after each pace, and the last one when asked to stop.
void AreaWriteBack::run() {
  for (;;) {
    bool last = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      last = wake_.wait_for(lock, pace_, [this] { return stopping_; });
    }
    tables_.writeBack();
    if (last) return;
  }
}

}  // namespace tavok
