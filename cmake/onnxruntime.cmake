# ONNX Runtime, unpacked by scripts/setup-deps into third_party/onnxruntime (library installed
# under its SONAME libonnxruntime.so.1, the .so name linked to it), as an imported shared library.
if(NOT TARGET onnxruntime::onnxruntime)
  set(TAVRILEN_ORT_ROOT ${PROJECT_SOURCE_DIR}/third_party/onnxruntime)
  if(NOT EXISTS ${TAVRILEN_ORT_ROOT}/lib/libonnxruntime.so.1)
    message(FATAL_ERROR "ONNX Runtime is missing from ${TAVRILEN_ORT_ROOT}: run scripts/setup-deps")
  endif()
  add_library(onnxruntime::onnxruntime SHARED IMPORTED GLOBAL)
  set_target_properties(onnxruntime::onnxruntime PROPERTIES
    IMPORTED_LOCATION ${TAVRILEN_ORT_ROOT}/lib/libonnxruntime.so.1
    IMPORTED_SONAME libonnxruntime.so.1)
  target_include_directories(onnxruntime::onnxruntime SYSTEM INTERFACE ${TAVRILEN_ORT_ROOT}/include)
  # Built programs find it through the build rpath CMake adds for imported libraries; installed
  # ones beside them in ../lib.
  list(APPEND CMAKE_INSTALL_RPATH "\$ORIGIN/../lib")
endif()
