// The process-wide async runtime: a worker pool for tasks and a pool for blocking jobs,
// both created on first use and never shut down.
#pragma once

#include <functional>

namespace vorlu::runtime {

// Any thread. Starts `task` on the worker pool; nothing waits for it.
void spawn(std::function<void()> task);

// Any thread (normally a task). Runs `job` on the blocking pool and waits until it has finished.
void run_blocking(const std::function<void()>& job);

// Any thread. Starts `job` on the blocking pool; nothing waits for it. A task that must not hold
// its worker thread while a job blocks hands the job over this way and lets the job post what
// follows back with `spawn`.
void spawn_blocking(std::function<void()> job);

} // namespace vorlu::runtime
