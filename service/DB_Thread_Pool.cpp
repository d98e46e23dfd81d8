/*
 * Stores record batches on worker threads, through one of two stores chosen by the save type.
 * enqueue passes a batch's ownership into the base pool's untyped queue; svc takes it out, calls
 * the store and frees the batch, even when the store throws. The stores must be set before start,
 * as the workers read them without a lock.
 */
#include "service/DB_Thread_Pool.h"

#include "utility/log/RunLog.h"

namespace tavok {

DB_Thread_Pool::~DB_Thread_Pool() {
  // The workers run this class's body: end them before this part goes.
  if (thr_count() > 0) shutdown(0);
  // Must happen here: in the base destructor the virtual destroyItem would be the base's and
  // delete each leftover RecordBatch as a Msg.
  drainQueue();
}

int DB_Thread_Pool::enqueue(std::unique_ptr<RecordBatch>& batch) {
  int rc = enqueueItem(batch.get());
  // Only lets go of the pointer, since a worker may already have deleted the batch.
  if (rc == 0) batch.release();
  return rc;
}

int DB_Thread_Pool::start(int threads, int saveType, RunningCheck serviceRunning) {
  // Set before the workers exist, so the first batch already finds its save type.
  saveType_.store(saveType);
  return Msg_Thread_Pool::start(threads, serviceRunning);
}

void DB_Thread_Pool::setStores(BatchStore toDatabase, BatchStore toUrl) {
  toDatabase_ = std::move(toDatabase);
  toUrl_ = std::move(toUrl);
}

void DB_Thread_Pool::destroyItem(void* item) { delete static_cast<RecordBatch*>(item); }

void DB_Thread_Pool::saveBatchToDb(RecordBatch& batch) {
  if (toDatabase_) toDatabase_(batch);
}

void DB_Thread_Pool::uploadBatchByUrl(RecordBatch& batch) {
  if (toUrl_) toUrl_(batch);
}

int DB_Thread_Pool::svc() {
  FunctionTrace trace("DB_Thread_Pool::svc", __FILE__, __LINE__);
  ActiveThreadGuard active(*this);
  for (;;) {
    void* item = nullptr;
    if (!takeItem(item)) break;
    writeLogLine("处理线程：入库队列中等待处理的消息数量=%d\n", queuedItems());
    if (item == nullptr) break;
    std::unique_ptr<RecordBatch> batch(static_cast<RecordBatch*>(item));
    try {
      switch (saveType_.load()) {
        case 1:
          saveBatchToDb(*batch);
          break;
        case 2:
          uploadBatchByUrl(*batch);
          break;
        default:
          break;
      }
    } catch (...) {
      writeLogLine("处理线程：(ERROR)DB_Thread_Pool::svc捕获到未处理的异常\n");
    }
  }
  return 0;
}

}  // namespace tavok
