# One static library per source folder: every .cpp in the folder is compiled,
# and the folder is on the include path of everything that links the library.
# A folder may also hold more than one target; pass SOURCES to choose the files.

set(QUILLORY_PCH_HEADERS <QString> <QByteArray> <QList> <QHash> <QDir> <QFile> <QDateTime> <QTimeZone> <QJsonObject> <QJsonArray> <QJsonValue> <QRegularExpression> <QStringList> <optional> <string> <vector> <functional> <memory> <mutex>)

# Every target sees the same common headers, one set for libraries and one
# for tests. With QUILLORY_PCH they are two shared precompiled headers (a
# header per target would write hundreds of megabytes per build); without it
# they are plain forced includes, which parse the headers in every batch.
set(QUILLORY_PCH_TEST_HEADERS ${QUILLORY_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>
  ${PROJECT_SOURCE_DIR}/Tests/TestSupport/QtPrinters.h)

function(quillory_write_common_header file)
  set(text "// Generated: the headers every target sees.\n#pragma once\n")
  foreach(header ${ARGN})
    if(header MATCHES "^<")
      string(APPEND text "#include ${header}\n")
    else()
      string(APPEND text "#include \"${header}\"\n")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${file} CONTENT "${text}")
endfunction()

if(QUILLORY_PCH)
  # The hosts link every Qt module so their defines match the targets'.
  set(QUILLORY_PCH_QT Qt6::Core Qt6::Gui Qt6::Network Qt6::DBus Qt6::Widgets Qt6::Concurrent)
  file(WRITE ${CMAKE_BINARY_DIR}/quillory_pch_host.cpp "// precompiled header host\n")
  add_library(quillory_pch_lib STATIC ${CMAKE_BINARY_DIR}/quillory_pch_host.cpp)
  target_link_libraries(quillory_pch_lib PUBLIC ${QUILLORY_PCH_QT})
  target_precompile_headers(quillory_pch_lib PRIVATE ${QUILLORY_PCH_HEADERS})
else()
  quillory_write_common_header(${CMAKE_BINARY_DIR}/quillory_common.h ${QUILLORY_PCH_HEADERS})
  quillory_write_common_header(${CMAKE_BINARY_DIR}/quillory_common_tests.h ${QUILLORY_PCH_TEST_HEADERS})
endif()

function(quillory_pch target)
  if(QUILLORY_PCH)
    target_precompile_headers(${target} REUSE_FROM quillory_pch_lib)
  else()
    target_compile_options(${target} PRIVATE -include ${CMAKE_BINARY_DIR}/quillory_common.h)
  endif()
endfunction()

# Test programs drive libraries built as they ship and compute little
# themselves: unoptimised, they compile in a quarter less time than at -O1.
# Their shared header is built the same way, because GCC cannot use a
# precompiled header made at another optimisation level.
set(QUILLORY_TEST_OPTIMISATION $<$<CONFIG:Release>:-O0>)
# Under the sanitizers the test programs check each memory access by a call
# rather than inline: the same checks, in code a third quicker to compile.
# The libraries keep the inline checks, where the time is spent.
if(QUILLORY_SANITIZE)
  list(APPEND QUILLORY_TEST_OPTIMISATION --param=asan-instrumentation-with-call-threshold=0)
endif()

function(quillory_test_pch_host)
  if(QUILLORY_PCH)
    add_library(quillory_pch_test STATIC ${CMAKE_BINARY_DIR}/quillory_pch_host.cpp)
    target_link_libraries(quillory_pch_test PUBLIC ${QUILLORY_PCH_QT} GTest::gtest GTest::gmock)
    target_compile_options(quillory_pch_test PRIVATE ${QUILLORY_TEST_OPTIMISATION})
    target_precompile_headers(quillory_pch_test PRIVATE ${QUILLORY_PCH_TEST_HEADERS})
  endif()
endfunction()

function(quillory_test_pch target)
  target_compile_options(${target} PRIVATE ${QUILLORY_TEST_OPTIMISATION})
  if(QUILLORY_PCH)
    target_precompile_headers(${target} REUSE_FROM quillory_pch_test)
  else()
    target_compile_options(${target} PRIVATE -include ${CMAKE_BINARY_DIR}/quillory_common_tests.h)
  endif()
endfunction()

# Under the sanitizers the libraries are shared: each test program would
# otherwise carry its own instrumented copy of them, several gigabytes in all.
if(QUILLORY_SHARED_LIBS)
  set(QUILLORY_LIBRARY_TYPE SHARED)
else()
  set(QUILLORY_LIBRARY_TYPE STATIC)
endif()

function(quillory_library target)
  cmake_parse_arguments(Q "" "" "DEPS;SOURCES" ${ARGN})
  if(Q_SOURCES)
    set(srcs ${Q_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  list(FILTER srcs INCLUDE REGEX "\\.(cpp|h)$")
  set(cpp ${srcs})
  list(FILTER cpp INCLUDE REGEX "\\.cpp$")
  if(cpp)
    add_library(${target} ${QUILLORY_LIBRARY_TYPE} ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${Q_DEPS})
    quillory_pch(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${Q_DEPS})
  endif()
endfunction()

# A test executable from every .cpp of the folder, with the shared test main
# (a private HOME and XDG folders, QT_QPA_PLATFORM=offscreen, a QCoreApplication).
function(quillory_tests target)
  cmake_parse_arguments(T "" "" "DEPS;SOURCES" ${ARGN})
  if(T_SOURCES)
    set(srcs ${T_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE quillory_test_support ${T_DEPS})
  quillory_test_pch(${target})
  quillory_add_gtests(${target} TIMEOUT 300)
endfunction()

# Registers a widget-free GoogleTest program with CTest; ARGN are the tests'
# properties. By default each case is a test in a process of its own. A
# sanitizer start costs about half a CPU-second, so with
# QUILLORY_SHARED_TEST_PROCESSES the cases are dealt round-robin into shards
# of about ten, one process each.
function(quillory_add_gtests target)
  if(NOT QUILLORY_SHARED_TEST_PROCESSES)
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ${ARGN})
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(cases 0)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    file(STRINGS ${source} found REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
    list(LENGTH found n)
    math(EXPR cases "${cases} + ${n}")
  endforeach()
  math(EXPR shards "(${cases} + 9) / 10")
  if(shards LESS 1)
    set(shards 1)
  endif()
  math(EXPR last "${shards} - 1")
  foreach(i RANGE ${last})
    set(name "${target}[${i}/${shards}]")
    add_test(NAME ${name} COMMAND ${target})
    # A shard runs up to ten cases one after another: ten times the time a case may take.
    set_tests_properties(${name} PROPERTIES ${ARGN} TIMEOUT 1800
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}")
  endforeach()
endfunction()

# The long roads take turns on one lock but run beside the short tests: they
# mostly wait on their own private servers, and a road beside another doubles
# the load on what it times. Their cost starts them first, so the chain of
# roads overlaps the rest of the run instead of ending it (a fresh build
# directory has no measured costs).
set(QUILLORY_ROAD_PROPERTIES RESOURCE_LOCK long-road COST 10000)

# A road test: one program run as one CTest test under a label of its own.
# Each case named under ALONE runs as a test of its own, with the whole
# timeout to itself: the live calls take minutes each.
function(quillory_road_test target)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "DEPS;SOURCES;ALONE" ${ARGN})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE quillory_test_support ${T_DEPS})
  quillory_test_pch(${target})
  set(rest "")
  if(T_ALONE)
    list(JOIN T_ALONE ":" alone)
    set(rest "--gtest_filter=-${alone}")
  endif()
  add_test(NAME ${T_NAME} COMMAND ${target} ${rest})
  set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ${QUILLORY_ROAD_PROPERTIES})
  foreach(case ${T_ALONE})
    add_test(NAME ${T_NAME}.${case} COMMAND ${target} --gtest_filter=${case})
    set_tests_properties(${T_NAME}.${case} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ${QUILLORY_ROAD_PROPERTIES})
  endforeach()
endfunction()

# AUTOMOC gives every target a generated source that is compiled like any
# other, even when nothing needs moc. Keep it only where a source or a header
# beside the sources declares a Qt meta-object.
# moc also reads the shared precompiled header that a target reuses, which
# declares no meta-object but makes moc parse Qt and GoogleTest whole, a
# couple of CPU-seconds for every such target.
function(quillory_automoc_where_needed target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
    return()
  endif()
  get_target_property(automoc ${target} AUTOMOC)
  if(NOT automoc)
    return()
  endif()
  foreach(host quillory_pch_lib quillory_pch_test)
    if(TARGET ${host})
      get_target_property(host_dir ${host} BINARY_DIR)
      set_source_files_properties(${host_dir}/CMakeFiles/${host}.dir/cmake_pch.hxx TARGET_DIRECTORY ${target}
        PROPERTIES SKIP_AUTOGEN ON)
    endif()
  endforeach()
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(srcs ${target} SOURCES)
  file(GLOB headers ${dir}/*.h)
  foreach(src ${srcs} ${headers})
    if(NOT IS_ABSOLUTE "${src}")
      set(src "${dir}/${src}")
    endif()
    if(src MATCHES "\\.(h|hpp|cpp)$" AND EXISTS "${src}")
      file(STRINGS "${src}" hits REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE" LIMIT_COUNT 1)
      if(hits)
        return()
      endif()
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
endfunction()

function(quillory_automoc_all dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    quillory_automoc_where_needed(${target})
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    quillory_automoc_all(${subdir})
  endforeach()
endfunction()
