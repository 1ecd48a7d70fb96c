# Builds the Linux archive's programs against the Debian 11 root (see
# cmake/debian11.cmake): configures BINARY from SOURCE once, then builds it.
# Run by the floor target: cmake -DSOURCE=... -DBINARY=... -P FloorBuild.cmake
if(NOT EXISTS ${BINARY}/CMakeCache.txt)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G Ninja
            --toolchain ${SOURCE}/cmake/debian11.cmake
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
            -DTESTHOST_TESTS=OFF -DTESTHOST_BENCH=OFF -DTESTHOST_FUZZ=OFF -DTESTHOST_FLOOR_BUILD=ON
    RESULT_VARIABLE failed)
  if(failed)
    file(REMOVE ${BINARY}/CMakeCache.txt)
    message(FATAL_ERROR "configuring the Debian 11 build in ${BINARY} failed")
  endif()
endif()
# The outer build's parallel level, when it set one in the environment.
set(jobs)
if(DEFINED ENV{CMAKE_BUILD_PARALLEL_LEVEL})
  set(jobs --parallel $ENV{CMAKE_BUILD_PARALLEL_LEVEL})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} ${jobs} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the Debian 11 build in ${BINARY} failed")
endif()
