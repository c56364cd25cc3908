// A few threads that run the runner's I/O and sample conversion while the
// filter works on another frame.  The filter itself is only ever called from
// the main thread, one call at a time, as a host calls it.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
public:
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int Size() const { return static_cast<int>(threads_.size()); }

    // Hands each task to its own thread (at most Size() tasks) and returns at
    // once.  Every Start is followed by a Wait.
    void Start(std::vector<std::function<void()>> tasks);

    // Waits until every task has finished; then rethrows the first exception a
    // task threw, if any.
    void Wait();

private:
    void Work(size_t index);

    std::vector<std::thread> threads_;
    std::vector<std::function<void()>> tasks_;
    std::vector<std::exception_ptr> errors_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    unsigned generation_ = 0;
    size_t pending_ = 0;
    bool stopping_ = false;
};
