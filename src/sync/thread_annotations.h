// Lock rules that clang checks at compile time (-Wthread-safety): which lock guards a field, which
// functions need it held, which take or release it. Other compilers see nothing.
#ifndef POSTBOX_SYNC_THREAD_ANNOTATIONS_H_
#define POSTBOX_SYNC_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define POSTBOX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define POSTBOX_THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks.
#define CAPABILITY(name) POSTBOX_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock from construction to destruction.
#define SCOPED_CAPABILITY POSTBOX_THREAD_ANNOTATION(scoped_lockable)
// A field that only a holder of the lock may read or write.
#define GUARDED_BY(lock) POSTBOX_THREAD_ANNOTATION(guarded_by(lock))
// A function that must be called with the locks held, or not held.
#define REQUIRES(...) POSTBOX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) POSTBOX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that takes or releases the locks (with no argument: its object, or what a scoped
// object took).
#define ACQUIRE(...) POSTBOX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) POSTBOX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function whose lock rules the analysis cannot follow; every use says why.
#define NO_THREAD_SAFETY_ANALYSIS POSTBOX_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // POSTBOX_SYNC_THREAD_ANNOTATIONS_H_
