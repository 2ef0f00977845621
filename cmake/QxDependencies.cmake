# Every dependency comes from a Debian package installed by scripts/setup. Where Debian ships no CMake
# package, pkg-config provides an imported target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
find_package(RapidJSON REQUIRED)
# glog: the updater's program log; the event-posting wrapper (non-GUI, sanitizer builds too) uses it.
find_package(glog REQUIRED)
if(NOT TARGET RapidJSON::RapidJSON)
  add_library(RapidJSON::RapidJSON INTERFACE IMPORTED)
  set_target_properties(RapidJSON::RapidJSON PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${RAPIDJSON_INCLUDE_DIRS}")
endif()

# The utility stand-in (registry on Qt Core, 7z extraction on libarchive) is built in every build.
find_package(LibArchive REQUIRED)
if(QX_BUILD_GUI)
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Test)
else()
  find_package(Qt6 REQUIRED COMPONENTS Core)
endif()

if(QX_BUILD_TESTS OR QX_BUILD_BENCH OR QX_FUZZ)
  find_package(GTest REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(Protobuf REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
if(QX_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
