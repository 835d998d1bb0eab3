# Shared compile settings and helpers for every target of the project.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

add_library(vt_options INTERFACE)
target_compile_options(vt_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
  -Wnull-dereference -Wimplicit-fallthrough)
if(VANTORIN_WERROR)
  target_compile_options(vt_options INTERFACE -Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12's optimiser reports uninitialised reads inside std::variant and
  # std::optional moves, and overlapping copies inside std::string appends,
  # that cannot happen (known false positives at -O2/-O3).
  target_compile_options(vt_options INTERFACE -Wno-maybe-uninitialized -Wno-restrict)
endif()
target_include_directories(vt_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(vt_options INTERFACE Threads::Threads)

if(VANTORIN_SANITIZE)
  # No vptr check: WebKit's script engine (built without RTTI) releases its
  # objects through std::shared_ptr code that the program's own copy
  # interposes, and the check cannot tell those objects' types.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# vt_library(NAME SOURCES ... [LIBS ...]) — a static library of the core.
function(vt_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC vt_options ${ARG_LIBS})
endfunction()

# Real server replies that tests read but the project never holds; tests
# that need them skip when the folder is absent.
set(VANTORIN_FIXTURES_DIR "${PROJECT_SOURCE_DIR}/../shared/fixtures" CACHE PATH
  "Folder of the shared test fixtures (navidrome-replies)")

# vt_test(NAME SOURCES ... [LIBS ...] [LABELS ...]) — a GoogleTest executable
# registered with CTest, one CTest entry per test case.
function(vt_test name)
  if(NOT VANTORIN_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE vt_options GTest::gtest GTest::gmock
    GTest::gtest_main ${ARG_LIBS})
  target_compile_definitions(${name} PRIVATE
    VT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VT_BINARY_DIR="${PROJECT_BINARY_DIR}"
    VT_FIXTURES_DIR="${VANTORIN_FIXTURES_DIR}")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # Only properties with a value: an empty one would vanish from the list and
  # shift its neighbours (the serial flag then became a label).
  set(properties TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if(ARG_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# System libraries, each as an imported target PkgConfig::<NAME>.
foreach(entry
    "CURL libcurl" "IDN2 libidn2" "CRYPTO libcrypto" "SSL libssl"
    "AVFORMAT libavformat" "AVCODEC libavcodec" "AVUTIL libavutil"
    "SWRESAMPLE libswresample" "PULSE libpulse" "FFTW3F fftw3f"
    "ICU icu-uc" "SECRET libsecret-1" "SODIUM libsodium"
    "BROTLIDEC libbrotlidec" "BROTLIENC libbrotlienc" "GIO gio-2.0"
    "GIO_UNIX gio-unix-2.0" "DBUSMENU dbusmenu-glib-0.4" "SQLITE3 sqlite3"
    "GTK3 gtk+-3.0" "WEBKIT webkit2gtk-4.1" "XML2 libxml-2.0")
  separate_arguments(parts UNIX_COMMAND "${entry}")
  list(GET parts 0 var)
  list(GET parts 1 module)
  pkg_check_modules(${var} REQUIRED IMPORTED_TARGET GLOBAL ${module})
endforeach()
find_package(nlohmann_json 3 REQUIRED)

# vt_module(NAME [LIBS ...] [TEST_LIBS ...] [SERIAL_TESTS <x>_test ...]) — the
# static library of one source folder: every .cpp directly in the folder. Each
# tests/<x>_test.cpp becomes the test executable <NAME>_<x>_test, linked
# against the library; those named in SERIAL_TESTS run alone.
function(vt_module name)
  cmake_parse_arguments(ARG "" "" "LIBS;TEST_LIBS;SERIAL_TESTS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC vt_options nlohmann_json::nlohmann_json ${ARG_LIBS})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  foreach(test ${tests})
    get_filename_component(stem ${test} NAME_WE)
    # Tests that measure real time (sound through a sound server) run with
    # nothing else beside them, so that a loaded machine cannot starve them.
    set(serial "")
    if(stem IN_LIST ARG_SERIAL_TESTS)
      set(serial SERIAL)
    endif()
    vt_test(${name}_${stem} SOURCES ${test} LIBS ${name} ${ARG_TEST_LIBS} ${serial})
  endforeach()
endfunction()
