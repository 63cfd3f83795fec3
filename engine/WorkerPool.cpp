#include "engine/WorkerPool.h"

#include <exception>
#include <utility>
#include <vector>

#include "base/ThreadPriority.h"

namespace lumenfold {

std::jthread startThread(std::function<void()> body) {
    // At the scanning thread's lowered priority, also where threads do not inherit it.
    return std::jthread(withCallersPriority(std::move(body)));
}

bool FirstRead::offer(DecodeAttempt attempt) {
    bool kept = false;
    {
        const std::lock_guard lock(mutex_);
        if (!kept_) {
            kept_ = true;
            read_ = std::move(attempt);
            kept = true;
        }
    }
    stop();
    return kept;
}

DecodeAttempt FirstRead::take() {
    const std::lock_guard lock(mutex_);
    return std::move(read_);
}

DecodeAttempt runFirstRead(std::size_t workers, const std::function<void(FirstRead&)>& worker,
                           const ThreadStarter& start) {
    if (workers == 0) {
        return {};
    }
    FirstRead first;
    std::vector<std::exception_ptr> errors(workers);
    const auto guarded = [&](std::size_t slot) {
        try {
            worker(first);
        } catch (...) {
            errors[slot] = std::current_exception();
            first.stop();
        }
    };
    {
        // Declared after everything the workers use, so every path out of this block joins
        // them before that state goes away.
        std::vector<std::jthread> threads;
        threads.reserve(workers);
        for (std::size_t w = 0; w < workers; ++w) {
            try {
                threads.push_back(start([&guarded, w] { guarded(w); }));
            } catch (...) {
                // Out of threads or memory: the calling thread takes this worker's place and
                // no further start is tried.
                guarded(w);
                break;
            }
        }
    }
    for (const std::exception_ptr& error : errors) {
        if (error) {
            std::rethrow_exception(error);
        }
    }
    return first.take();
}

}  // namespace lumenfold
