# Warnings are errors in our own code; third-party headers come in as system headers.
function(linsuite_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wcast-align -Wunused -Woverloaded-virtual -Wformat=2 -Werror)
endfunction()
