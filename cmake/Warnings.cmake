# Warnings are errors in our own code; third-party headers come in as system headers.
function(linsuite_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wcast-align -Wunused -Woverloaded-virtual -Wformat=2 -Werror)
  # GCC's flow-based bounds warnings misfire on sanitizer-instrumented code (its manual says so);
  # the plain build keeps them as errors.
  if(LINSUITE_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-restrict)
  endif()
endfunction()
