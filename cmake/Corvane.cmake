# Shared build conventions.
#
# Every source folder collects its own files with a glob, so adding a file
# never means editing a list.  Tests live in tests/<area>/ as *_test.cpp and
# become one executable per area.

set(CORVANE_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

if(CORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_library(corvane_sanitizer_defaults OBJECT "${CMAKE_CURRENT_LIST_DIR}/SanitizerDefaults.c")
endif()

# corvane_sanitizer_defaults(<executable>): in the checked build, links the
# sanitizer's defaults for this code base (cmake/SanitizerDefaults.c) into
# the executable; elsewhere nothing.
function(corvane_sanitizer_defaults target)
  if(CORVANE_SANITIZE)
    target_link_libraries(${target} PRIVATE corvane_sanitizer_defaults)
  endif()
endfunction()

# In the checked build the test and benchmark code itself (not the code it
# checks) is compiled unoptimised and without the undefined-behaviour checks:
# GoogleTest's macros under UBSan instrumentation cost more than half of the
# whole build, and finding undefined behaviour is the job of the checked
# libraries.  AddressSanitizer stays on everywhere.
set(CORVANE_CHECKED_HARNESS_FLAGS)
if(CORVANE_SANITIZE)
  set(CORVANE_CHECKED_HARNESS_FLAGS -O0 -fno-sanitize=undefined)
endif()

# corvane_sources(<out-var> <folder>...): every .cpp below the folders.
function(corvane_sources out)
  set(all)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
    list(APPEND all ${found})
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# Library source files per translation unit (1: each file alone).  A batch
# compiles the templates its files share once: eight shell files took a
# quarter of their separate compile time in the checked build.
set(CORVANE_LIBRARY_BATCH 8 CACHE STRING "Library source files compiled together as one translation unit")
# Library files (paths below the repository root) that are compiled alone:
# their file-scope helpers share a name with a helper of another file of the
# same library (in one batch a call could pick the other file's overload),
# or a macro of theirs must come before their first include.  Giving the
# helpers names of their own takes a file off the list.
set(CORVANE_LIBRARY_ALONE
  pnd/Regex.cpp
  pnd/labels/LabelFile.cpp
  pnd/NNCoresRefine.cpp
  pnd/NNTextRead.cpp
  pnd/SubrectangleExporter.cpp
  pnd/paint/GeomMerge.cpp
  pnd/shell/ShellNavigation.cpp
  pnd/shell/ShellExports.cpp
  pnd/shell/ShellStatistics.cpp
  pnd/dataset/DatasetReading.cpp
  pnd/shell/DatasetBackup.cpp
  pnd/dataset/Grouper.cpp
  pnd/dataset/SourceInfo.cpp
  pnd/dataset/RemoteHandler.cpp
  platform/nme/SvgValues.cpp
  platform/nme/SvgXml.cpp
  platform/nme/DisplayObject.cpp
  platform/nme/HitTest.cpp
  tessel/host/CaffeModel.cpp
  tessel/host/DarknetModel.cpp
  tessel/host/Conv2D.cpp
  tessel/host/Layer.cpp
  tessel/native/build/TargetBuilders.cpp
  tessel/native/conv/ScalarConvolution.cpp
  tessel/native/conv/WinogradTileAvx2.cpp
  tessel/native/conv/WinogradTileSse41.cpp
  tessel/native/conv/WinogradTransform.cpp
  tessel/native/core/TensorAccess.cpp
  tessel/native/core/TensorArithmetic.cpp
  tessel/native/core/TensorBatch.cpp
  tessel/native/gpu/FrameUpload.cpp
  tessel/native/gpu/OpenCLEltwise.cpp
  tessel/native/gpu/OpenCLInputTransform.cpp
  tessel/native/gpu/OpenCLOutputFilter.cpp
  tessel/native/graph/TsxModelLoad.cpp
  tessel/native/graph/TsxModelRun.cpp
  tessel/native/kernels/SuppressNonMax.cpp
  tessel/native/layers/OutputUpdate.cpp
  tessel/native/layers/UpSampling2D.cpp)

# corvane_batch_sources(<target> [<batch> <root> <alone-list-variable>]):
# compiles the target's sources in batches of <batch> files (default
# CORVANE_LIBRARY_BATCH), but for the files named (relative to <root>, default
# the repository root) in the list <alone-list-variable> (default
# CORVANE_LIBRARY_ALONE) and the files that switch an instruction set on with
# a pragma (it would hold for the rest of their batch).  Call it in the folder
# that made the target.
function(corvane_batch_sources target)
  set(batch ${CORVANE_LIBRARY_BATCH})
  set(root "${PROJECT_SOURCE_DIR}")
  set(alone CORVANE_LIBRARY_ALONE)
  if(ARGC GREATER 3)
    set(batch ${ARGV1})
    set(root "${ARGV2}")
    set(alone ${ARGV3})
  endif()
  if(NOT batch GREATER 1)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  get_target_property(srcs ${target} SOURCES)
  foreach(src IN LISTS srcs)
    get_filename_component(abs "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(RELATIVE_PATH rel "${root}" "${abs}")
    set(pragmas)
    if(EXISTS "${abs}")
      file(STRINGS "${abs}" pragmas REGEX "^[ \t]*#[ \t]*pragma[ \t]+GCC[ \t]+(target|push_options|optimize)")
    endif()
    if(rel IN_LIST ${alone} OR pragmas)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# corvane_library(<name> FOLDERS <dir>... [LINK <libs>...]): a static library
# of the program, with the repository root as its include root.
function(corvane_library name)
  cmake_parse_arguments(A "" "" "FOLDERS;LINK" ${ARGN})
  corvane_sources(srcs ${A_FOLDERS})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${CORVANE_WARNINGS})
    target_link_libraries(${name} PUBLIC ${A_LINK})
    corvane_batch_sources(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_LINK})
  endif()
endfunction()

# Test files per translation unit (1: each file alone).
set(CORVANE_TEST_BATCH 8 CACHE STRING "Test files compiled together as one translation unit")
# Test executables whose files still share helper names at file scope, so
# cannot be batched yet: each file compiled alone.
set(CORVANE_TEST_UNBATCHED)
# Test files (paths below tests/) whose file-scope helpers share names with
# another file of their area: each compiled alone, the rest of the area in
# batches.  Giving the helpers names of their own takes a file off the list.
set(CORVANE_TEST_ALONE
  pnd/nn/NNPoints_test.cpp
  pnd/nn/NNUtils_test.cpp
  pnd/paint/TraceMerge_test.cpp
  tessel/host/CaffeModel_test.cpp
  tessel/host/ColumnInfo_test.cpp
  tessel/host/CropLayers_test.cpp
  tessel/host/Io_test.cpp
  tessel/host/PoolingLayers_test.cpp
  tessel/host/TensorLibrary_test.cpp
  tessel/host/TensorOperations_test.cpp
  tessel/native/conv/ConvDispatch_test.cpp
  tessel/native/conv/ConvGeometry_test.cpp
  tessel/native/conv/Winograd_test.cpp
  tessel/native/core/TensorPrint_test.cpp
  tessel/native/filter/FilterHalf_test.cpp
  tessel/native/graph/TsxModel_test.cpp
  tessel/native/graph/TsxOtherLayers_test.cpp
  tessel/native/kernels/AxisReduce_test.cpp
  tessel/native/kernels/ConvertCopy_test.cpp
  tessel/native/kernels/Convert_test.cpp
  tessel/native/kernels/ElementWiseBroadcast_test.cpp
  tessel/native/kernels/ElementWiseDispatch_test.cpp
  tessel/native/kernels/ElementWiseRules_test.cpp
  tessel/native/kernels/Saturate_test.cpp
  tessel/native/kernels/Statistics_test.cpp
  tessel/native/kernels/TransformKernels_test.cpp
  tessel/native/kernels/WholeTensor_test.cpp
  tessel/native/layers/BilinearResize_test.cpp
  tessel/native/layers/Dense_test.cpp
  tessel/native/layers/UpSampling2D_test.cpp
  tessel/native/layers/Yolo_test.cpp)

# corvane_test(<name> [LINK <libs>...] [EXTRA_SOURCES <files>...]): every
# *_test.cpp below the calling folder, linked into one GoogleTest executable.
# A test executable whose process runs OpenCL programs on PoCL: the leak
# check at its exit is switched off.  PoCL's worker threads are still alive
# then, and the leak checker's tracer now and then crashes stopping them
# ("Tracer caught signal 11"), failing a run whose every case passed.
# AddressSanitizer's other checks stay on.
function(corvane_test_on_pocl name)
  if(TARGET ${name})
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0")
  endif()
endfunction()

function(corvane_test name)
  cmake_parse_arguments(A "" "" "LINK;EXTRA_SOURCES" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs} ${A_EXTRA_SOURCES})
  corvane_sanitizer_defaults(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${CORVANE_WARNINGS} ${CORVANE_CHECKED_HARNESS_FLAGS})
  target_link_libraries(${name} PRIVATE ${A_LINK} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # The area's test files compiled in batches, each batch one translation
  # unit: parsing GoogleTest and the program's headers was most of each test
  # file's compile, and a batch parses them once (build-time.md).  Two files
  # of a batch share a scope: a helper in an anonymous namespace needs a name
  # of its own in its area (or the file SKIP_UNITY_BUILD_INCLUSION).
  if(NOT name IN_LIST CORVANE_TEST_UNBATCHED)
    corvane_batch_sources(${name} ${CORVANE_TEST_BATCH} "${PROJECT_SOURCE_DIR}/tests" CORVANE_TEST_ALONE)
    # A fixture in a batched file's anonymous namespace is then in an included
    # file, where GCC warns of its test classes' linkage as it would in a header.
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  # One CTest test per executable: a process per case would cost more in
  # start-up (sanitizers, fonts) than most cases take to run.  A failure
  # prints the executable's whole GoogleTest report, naming the cases.
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no WORKING_DIRECTORY "${CMAKE_BINARY_DIR}")
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "CORVANE_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()
