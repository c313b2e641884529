# Warnings for the project's own targets; errors when POSTBOX_WERROR is on (as in CI).
function(postbox_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${POSTBOX_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
      $<$<BOOL:${POSTBOX_WERROR}>:-Werror>)
  endif()
endfunction()
