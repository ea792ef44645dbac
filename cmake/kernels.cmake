# Kernel versions for a newer instruction set than the build's baseline (SSE2). A source file
# named *_avx2.cpp is compiled with AVX2 enabled, and nothing else is: the kernel tables call
# its functions only when the processor has AVX2 (common/cpu.h). -mavx2 alone, never -mfma, so
# that no multiply and add is ever fused and every version keeps the reference's rounding.
# Compilers other than GCC and Clang, and targets other than x86, build those files with the
# plain flags; their code is then behind #if defined(__AVX2__) and the tables have no AVX2 version.

set(M1_AVX2_OPTIONS "")
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND
   CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86|x86_64|AMD64|amd64)$")
  set(M1_AVX2_OPTIONS -mavx2)
endif()

# m1_avx2_sources(source...): marks those of the given sources that are named *_avx2.cpp,
# relative to the calling directory (as add_library takes them). m1_library does it for its
# sources; call it for a target that lists kernel sources itself.
function(m1_avx2_sources)
  foreach(source ${ARGN})
    if(source MATCHES "_avx2\\.cpp$" AND M1_AVX2_OPTIONS)
      set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS ${M1_AVX2_OPTIONS})
    endif()
  endforeach()
endfunction()

# The libraries with AVX2 sources, for the test that checks their objects (m1_avx2_check_test).
function(m1_note_avx2_library name)
  foreach(source ${ARGN})
    if(source MATCHES "_avx2\\.cpp$")
      set_property(GLOBAL APPEND PROPERTY M1_AVX2_LIBRARIES ${name})
      return()
    endif()
  endforeach()
endfunction()

# One test over every such library's AVX2 objects (ELF builds; the same sources build the DLL).
function(m1_avx2_check_test)
  get_property(libraries GLOBAL PROPERTY M1_AVX2_LIBRARIES)
  if(NOT libraries OR NOT M1_AVX2_OPTIONS OR NOT CMAKE_NM OR WIN32)
    return()
  endif()
  set(objects "")
  foreach(library ${libraries})
    list(APPEND objects "$<TARGET_OBJECTS:${library}>")
  endforeach()
  add_test(NAME avx2_objects_check
           COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} "-DOBJECTS=${objects}"
                   -P ${CMAKE_SOURCE_DIR}/cmake/check_avx2_objects.cmake)
endfunction()
