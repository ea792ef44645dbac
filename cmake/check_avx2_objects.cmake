# Run as a test: cmake -DNM=... -DOBJECTS="a.o;b.o;..." -P check_avx2_objects.cmake
# Fails when an object built from a *_avx2.cpp source defines a weak symbol: an inline function
# or template instance (of a shared header, or std::) compiled there with AVX2 enabled, which the
# linker may keep as the one copy every caller uses, also on processors without AVX2.
set(found "")
foreach(object ${OBJECTS})
  if(NOT object MATCHES "_avx2\\.cpp\\.o(bj)?$")
    continue()
  endif()
  execute_process(COMMAND ${NM} -C ${object} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${object}")
  endif()
  string(REPLACE "\n" ";" lines "${symbols}")
  foreach(line ${lines})
    # W and V: weak definitions; u: unique globals (inline functions' statics, templates').
    # DW.ref.* is the unwinder's pointer to the C++ personality routine, which any object with
    # cleanups holds (the sanitizer builds' do): data, not code built with AVX2.
    if(line MATCHES "^[0-9a-fA-F]* *[WVu] " AND NOT line MATCHES " DW\\.ref\\.")
      string(APPEND found "\n  ${object}: ${line}")
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "AVX2 objects define shared inline code:${found}")
endif()
message(STATUS "AVX2 objects define no shared inline code")
