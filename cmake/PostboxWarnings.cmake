# Warnings for the project's own targets; errors when POSTBOX_WERROR is on (as in CI). With clang,
# the thread-safety analysis checks the lock rules written in src/sync/thread_annotations.h.
function(postbox_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
    $<$<COMPILE_LANG_AND_ID:CXX,Clang>:-Wthread-safety>
    $<$<BOOL:${POSTBOX_WERROR}>:-Werror>)
endfunction()
