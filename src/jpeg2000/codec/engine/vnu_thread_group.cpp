// vnu_thread_group.cpp - the no-group answers of the codec's thread entity.
#include "jpeg2000/codec/engine/vnu_thread_group.h"

// Every argument is ignored. The null queue it returns tells the caller to run its worker's jobs
// itself.
vnu_thread_queue* vnu_thread_entity::register_queue(vnu_worker*, vnu_thread_queue*, const char*, int64_t) {
    return nullptr;
}

bool vnu_thread_entity::await_queue(vnu_thread_queue*, bool, bool) { return true; }

void vnu_thread_entity::schedule_jobs(vnu_thread_queue*, int32_t, bool, int32_t) {}

bool vnu_thread_entity::run_jobs(vnu_thread_queue*, bool, bool) { return true; }

// Returns true without writing through error_code, so the caller's code keeps whatever it held.
bool vnu_thread_entity::close_queue(vnu_thread_queue*, bool, int32_t*) { return true; }
