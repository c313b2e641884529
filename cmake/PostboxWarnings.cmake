# Warnings for the project's own targets; errors when POSTBOX_WERROR is on (as in CI).
function(postbox_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
    $<$<BOOL:${POSTBOX_WERROR}>:-Werror>)
endfunction()
