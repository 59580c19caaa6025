// Process-wide state that must outlive every thread: lane threads are detached and may still
// run while static destructors execute at exit, so such state is built once and never torn
// down.
#pragma once

#include <new>
#include <utility>

namespace pdf_kiln::util {

template <class T> class NoDestroy {
public:
    template <class... Args> explicit NoDestroy(Args&&... args) {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    NoDestroy(const NoDestroy&) = delete;
    NoDestroy& operator=(const NoDestroy&) = delete;

    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
    T* operator->() { return &get(); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

} // namespace pdf_kiln::util
