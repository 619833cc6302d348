# Warnings on in our own code; third-party headers come in as system headers. They turn into
# errors with LINSUITE_WERROR (tools/test and .ci/run set it), so someone building with another
# compiler or other flags is not stopped by a warning we have not seen.
option(LINSUITE_WERROR "Treat compiler warnings as errors" OFF)

function(linsuite_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wcast-align -Wunused -Woverloaded-virtual -Wformat=2)
  if(LINSUITE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # GCC's flow-based bounds warnings misfire on sanitizer-instrumented code (its manual says so);
  # the plain build keeps them.
  if(LINSUITE_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-restrict)
  endif()
endfunction()
