// Runs a test body on a thread with the stack size of an engine lane (2 MiB), so that a walk
// which recursed once per level of a hostile input would overflow there.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

namespace kiln_test {

inline void on_lane_sized_stack(const std::function<void()>& fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 2u << 20);
    pthread_t thread;
    auto trampoline = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&fn)),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

} // namespace kiln_test
