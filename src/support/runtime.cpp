/*
 * Posts work to one of two pools, both built on first use and never destroyed: a worker pool for
 * tasks and a 64-thread pool for blocking jobs.
 */
#include "support/runtime.h"

#include <future>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace vorlu::runtime {
namespace {

boost::asio::thread_pool& worker_pool() {
    // Leaked on purpose: tasks may still run while static destructors do at exit.
    static auto* pool =
        new boost::asio::thread_pool(std::max(2u, std::thread::hardware_concurrency()));
    return *pool;
}

boost::asio::thread_pool& blocking_pool() {
    static auto* pool = new boost::asio::thread_pool(64);
    return *pool;
}

} // namespace

void spawn(std::function<void()> task) {
    boost::asio::post(worker_pool(), std::move(task));
}

void spawn_blocking(std::function<void()> job) {
    boost::asio::post(blocking_pool(), std::move(job));
}

void run_blocking(const std::function<void()>& job) {
    std::promise<void> done;
    auto finished = done.get_future();
    // References are enough here because the caller waits below until the job is done.
    boost::asio::post(blocking_pool(), [&job, &done] {
        job();
        done.set_value();
    });
    finished.wait();
}

} // namespace vorlu::runtime
