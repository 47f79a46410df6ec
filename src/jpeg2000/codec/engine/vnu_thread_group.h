// vnu_thread_group.h - the codec's threading interface as the rest of the
// engine sees it. The library never gives the codec a thread group: every
// caller holds a null entity and runs its workers' jobs itself, on its own
// thread, at the moment it needs their results. An entity outside any group
// answers as a group of nobody would: no threads, no queues, nothing to wait
// for. The lock wrapper likewise has no lock behind it.
#pragma once

#include <cstdint>

class vnu_thread_entity;

// A queue of jobs; only a thread group could make one, so none exists here.
class vnu_thread_queue;

// Performs one job of a queue. Without a group the owner calls do_work
// directly for each job, in order, on its own thread.
class vnu_worker {
public:
    virtual ~vnu_worker() = default;
    virtual void do_work(vnu_thread_entity* caller, int32_t job) = 0;
};

class vnu_thread_entity {
public:
    vnu_thread_entity() = default;
    virtual ~vnu_thread_entity() = default;
    vnu_thread_entity(const vnu_thread_entity&) = delete;
    vnu_thread_entity& operator=(const vnu_thread_entity&) = delete;

    // Threads of the group: none.
    int32_t count_threads() const { return 0; }
    // The group's entity of the calling thread: none.
    vnu_thread_entity* find_calling_entity() const { return nullptr; }
    // No group to hold a queue: the caller runs its jobs itself.
    vnu_thread_queue* register_queue(vnu_worker* worker, vnu_thread_queue* parent, const char* name,
                                     int64_t sequence);
    // Nothing scheduled anywhere, so nothing to wait for and no failure
    // stored by another thread: true at once.
    bool await_queue(vnu_thread_queue* queue, bool finalise_children, bool finalise_queue);
    // Only meaningful with a queue; without one they have nothing to do.
    void schedule_jobs(vnu_thread_queue* queue, int32_t new_jobs, bool all_scheduled, int32_t priority);
    bool run_jobs(vnu_thread_queue* queue, bool wait_only, bool rethrow_failures);
    // Leaves error_code untouched: no failure can be stored.
    bool close_queue(vnu_thread_queue* queue, bool descendants_only, int32_t* error_code);

    bool in_group() const { return false; }
};

// The group lock. There is no group and so no lock to take: both sides
// return at once, and unlock answers false because nothing was released.
class vn_mutex {
public:
    void lock() {}
    bool unlock() { return false; }
};
