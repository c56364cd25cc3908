/*
 * Runs one batch of tasks at a time on a fixed set of threads, task i on thread i. Start publishes
 * a batch under the mutex by raising generation_, each thread takes its own slot once, and Wait
 * sleeps until pending_ is back at zero. A Start before the last batch has finished would
 * overwrite its count.
 */
#include "tools/runner/commands/worker_pool.h"

WorkerPool::WorkerPool(int threads) {
    tasks_.resize(static_cast<size_t>(threads));
    errors_.resize(static_cast<size_t>(threads));
    for (int i = 0; i < threads; ++i) threads_.emplace_back(&WorkerPool::Work, this, static_cast<size_t>(i));
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void WorkerPool::Start(std::vector<std::function<void()>> tasks) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Padded with empty tasks: threads without work still wake and count pending_ down.
    tasks.resize(threads_.size());
    tasks_ = std::move(tasks);
    pending_ = threads_.size();
    ++generation_;
    wake_.notify_all();
}

void WorkerPool::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
    for (std::exception_ptr& e : errors_)
        if (e) {
            // All slots are cleared before the throw, so that the next Wait does not report this
            // batch's errors.
            std::exception_ptr first = e;
            for (std::exception_ptr& f : errors_) f = nullptr;
            std::rethrow_exception(first);
        }
}

void WorkerPool::Work(size_t index) {
    unsigned seen = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The generation check keeps a thread from missing a Start made before it waits.
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
            task = std::move(tasks_[index]);
        }
        std::exception_ptr error;
        if (task) {
            try {
                task();
            } catch (...) {
                error = std::current_exception();
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        errors_[index] = error;
        if (--pending_ == 0) done_.notify_all();
    }
}
