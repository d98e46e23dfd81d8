#pragma once
#include <atomic>
#include <functional>
#include <memory>

#include "service/Msg_Thread_Pool.h"
#include "service/RecordBatch.h"

namespace tavok {

// The database pool: the same pool, whose workers store record batches by
// the save type given at start ([common] save-type: 1 database, 2 URL,
// anything else: none).
class DB_Thread_Pool : public Msg_Thread_Pool {
 public:
  using BatchStore = std::function<void(RecordBatch&)>;

  ~DB_Thread_Pool() override;

  // Msg_Thread_Pool::start with the save type the workers store by. Any
  // thread.
  int start(int threads, int saveType, RunningCheck serviceRunning);

  int enqueue(std::unique_ptr<RecordBatch>& batch);  // Any thread.
  // The two stores of the record hand-over. Before start() only.
  void setStores(BatchStore toDatabase, BatchStore toUrl);

  int svc() override;

  void saveBatchToDb(RecordBatch& batch);
  void uploadBatchByUrl(RecordBatch& batch);

 protected:
  void destroyItem(void* item) override;

 private:
  BatchStore toDatabase_;         // Before start() only; the workers read it.
  BatchStore toUrl_;              // Before start() only; the workers read it.
  std::atomic<int> saveType_{0};  // Any thread.
};

}  // namespace tavok
