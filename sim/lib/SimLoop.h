// One epoll loop on its own thread that reads for many simulated
// controllers at once (non-blocking sockets, no thread per controller).
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace tavoksim {

class SimLoop {
 public:
  // What the loop tells that a watched socket is readable.
  class Watcher {
   public:
    virtual void readable() = 0;

   protected:
    ~Watcher() = default;
  };

  SimLoop();
  ~SimLoop();
  SimLoop(const SimLoop&) = delete;
  SimLoop& operator=(const SimLoop&) = delete;

  bool ok() const { return epollFd_ >= 0 && wakeFd_ >= 0; }

  // Reports a readable fd to its watcher; the watcher must stay alive until
  // unwatched and quiesced.
  bool watch(int fd, Watcher* watcher);
  void unwatch(int fd);
  // Returns once no batch of events taken before the call is still being
  // handled. Must not be called from the loop thread.
  void quiesce();
  bool onLoopThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  // Ends the loop thread; the destructor calls it.
  void stop();

 private:
  void run();

  int epollFd_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::mutex batchMutex_;
  std::thread thread_;
};

}  // namespace tavoksim
