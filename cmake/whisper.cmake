# whisper.cpp and ggml, unpacked by scripts/setup-deps into third_party/whisper.cpp and built
# here as static libraries for the CPU. The AVX2/FMA/F16C flags stay on ggml's own sources, so
# our code checks the processor before any of them runs. Nothing builds them unless a target
# links `whisper` (EXCLUDE_FROM_ALL).
if(NOT TARGET whisper)
  set(TAVRILEN_WHISPER_ROOT ${PROJECT_SOURCE_DIR}/third_party/whisper.cpp)
  if(NOT EXISTS ${TAVRILEN_WHISPER_ROOT}/CMakeLists.txt)
    message(FATAL_ERROR "whisper.cpp is missing from ${TAVRILEN_WHISPER_ROOT}: run scripts/setup-deps")
  endif()
  set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
  set(BUILD_SHARED_LIBS OFF)
  foreach(opt WHISPER_BUILD_EXAMPLES WHISPER_BUILD_TESTS WHISPER_BUILD_SERVER GGML_NATIVE GGML_CCACHE
              GGML_OPENMP GGML_BACKEND_DL GGML_ALL_WARNINGS GGML_CPU_REPACK GGML_LLAMAFILE)
    set(${opt} OFF CACHE BOOL "" FORCE)
  endforeach()
  foreach(opt GGML_AVX GGML_AVX2 GGML_FMA GGML_F16C GGML_BMI2)
    set(${opt} ON CACHE BOOL "" FORCE)
  endforeach()
  add_subdirectory(${TAVRILEN_WHISPER_ROOT} ${CMAKE_BINARY_DIR}/third_party/whisper.cpp EXCLUDE_FROM_ALL SYSTEM)
endif()
