// Linked into every program of a ThreadSanitizer build (cmake/Sanitize.cmake).
//
// QProcess starts a child with clone(CLONE_VM | CLONE_VFORK): the child runs
// in the parent's memory until it execs. ThreadSanitizer's clone interceptor
// treats every clone as a fork and, in the child, marks the process as forked
// while threaded and turns every check off for the calling thread; sharing
// memory, the parent keeps both. From a test's first QProcess on, its main
// thread went unchecked, and its next new thread ended the process
// ("starting new threads after multi-threaded fork"). A clone that shares the
// memory goes to the C library's own clone here; any other to the sanitizer's.

#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

namespace {

using CloneFunction = int (*)(int (*)(void*), void*, int, void*, ...);

CloneFunction LibcClone()
{
    static const CloneFunction clone = [] {
        void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
        return libc != nullptr ? reinterpret_cast<CloneFunction>(dlsym(libc, "clone")) : nullptr;
    }();
    return clone;
}

CloneFunction SanitizerClone()
{
    static const auto clone = reinterpret_cast<CloneFunction>(dlsym(RTLD_NEXT, "clone"));
    return clone;
}

} // namespace

// The last three arguments mean something under some flags alone, and a
// caller may leave them out: read and passed on as they came, as the C
// library's own clone reads them.
extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...)
{
    va_list rest;
    va_start(rest, arg);
    auto* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    auto* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    const CloneFunction libc = LibcClone();
    const CloneFunction to =
        (flags & CLONE_VM) != 0 && (flags & CLONE_VFORK) != 0 && libc != nullptr ? libc : SanitizerClone();
    return to(fn, stack, flags, arg, parentTid, tls, childTid);
}
