# Every outside library comes from Debian's packages (scripts/setup).
find_package(PkgConfig REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(date REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
find_package(pugixml REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
pkg_check_modules(FREEXL REQUIRED IMPORTED_TARGET freexl)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
# Debian ships cpp-httplib as a compiled library: its Cflags change the
# layout of Request, so they must match the ones the .so was built with.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_library(CUPS_LIBRARY cups REQUIRED)

add_library(tarvo_core_deps INTERFACE)
target_link_libraries(tarvo_core_deps INTERFACE
  SQLite::SQLite3 OpenSSL::Crypto ICU::uc ICU::i18n ICU::data fmt::fmt spdlog::spdlog
  nlohmann_json::nlohmann_json date::date-tz ZLIB::ZLIB PkgConfig::LIBZIP pugixml::pugixml
  PkgConfig::ARGON2 PkgConfig::XLSXWRITER PkgConfig::FREEXL PkgConfig::BROTLI
  PkgConfig::SPNG PkgConfig::JPEG PkgConfig::QRENCODE Threads::Threads)

add_library(tarvo_api_deps INTERFACE)
target_compile_definitions(tarvo_api_deps INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_THREAD_POOL_COUNT=32)
target_link_libraries(tarvo_api_deps INTERFACE PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto CURL::libcurl ${CUPS_LIBRARY})
