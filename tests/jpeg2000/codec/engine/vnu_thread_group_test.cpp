// vnu_thread_group_test.cpp - an entity outside any group gives the answers
// that let every caller run its jobs inline, and the lock wrapper without a
// lock does nothing.
#include "jpeg2000/codec/engine/vnu_thread_group.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class recording_worker : public vnu_worker {
public:
    void do_work(vnu_thread_entity* caller, int32_t job) override {
        EXPECT_EQ(caller, nullptr);
        jobs.push_back(job);
    }
    std::vector<int32_t> jobs;
};

TEST(ThreadEntity, NoGroupAnswers) {
    vnu_thread_entity entity;
    recording_worker worker;
    EXPECT_FALSE(entity.in_group());
    EXPECT_EQ(entity.count_threads(), 0);
    EXPECT_EQ(entity.find_calling_entity(), nullptr);
    EXPECT_EQ(entity.register_queue(&worker, nullptr, "block decoder", 0), nullptr);
    EXPECT_EQ(entity.register_queue(nullptr, nullptr, "Tile processor", 7), nullptr);
    EXPECT_TRUE(entity.await_queue(nullptr, false, false));
    EXPECT_TRUE(entity.await_queue(nullptr, true, true));
    EXPECT_TRUE(entity.run_jobs(nullptr, false, true));
    entity.schedule_jobs(nullptr, 3, true, 0);
    int32_t code = 12345;
    EXPECT_TRUE(entity.close_queue(nullptr, false, &code));
    EXPECT_EQ(code, 12345) << "no failure can have been stored";
    EXPECT_TRUE(worker.jobs.empty()) << "the entity never runs a worker itself";
}

TEST(ThreadEntity, MutexWithoutLockDoesNothing) {
    vn_mutex mutex;
    mutex.lock();
    mutex.lock();  // no lock behind it, so no self-deadlock
    EXPECT_FALSE(mutex.unlock());
    EXPECT_FALSE(mutex.unlock());
}

}  // namespace
