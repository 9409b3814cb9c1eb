# One static library per source folder: every .cpp in the folder is compiled,
# and the folder is on the include path of everything that links the library.
# A folder may also hold more than one target; pass SOURCES to choose the files.

set(QUILLORY_PCH_HEADERS <QString> <QByteArray> <QList> <QHash> <QDir> <QFile> <QDateTime> <QTimeZone> <QJsonObject> <QJsonArray> <QJsonValue> <QRegularExpression> <QStringList> <optional> <string> <vector> <functional> <memory> <mutex>)

# Two precompiled headers serve every target (one for libraries, one for
# tests): a header per target would write hundreds of megabytes per build.
# The hosts link every Qt module so their defines match the targets'.
set(QUILLORY_PCH_QT Qt6::Core Qt6::Gui Qt6::Network Qt6::DBus Qt6::Widgets Qt6::Concurrent)
file(WRITE ${CMAKE_BINARY_DIR}/quillory_pch_host.cpp "// precompiled header host\n")
add_library(quillory_pch_lib STATIC ${CMAKE_BINARY_DIR}/quillory_pch_host.cpp)
target_link_libraries(quillory_pch_lib PUBLIC ${QUILLORY_PCH_QT})
target_precompile_headers(quillory_pch_lib PRIVATE ${QUILLORY_PCH_HEADERS})

function(quillory_pch target)
  target_precompile_headers(${target} REUSE_FROM quillory_pch_lib)
endfunction()

function(quillory_test_pch_host)
  add_library(quillory_pch_test STATIC ${CMAKE_BINARY_DIR}/quillory_pch_host.cpp)
  target_link_libraries(quillory_pch_test PUBLIC ${QUILLORY_PCH_QT} GTest::gtest GTest::gmock)
  target_precompile_headers(quillory_pch_test PRIVATE ${QUILLORY_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>
    ${PROJECT_SOURCE_DIR}/Tests/TestSupport/QtPrinters.h)
endfunction()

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
    add_library(${target} STATIC ${srcs})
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
  target_precompile_headers(${target} REUSE_FROM quillory_pch_test)
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()
