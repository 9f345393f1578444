# The Windows build: the network core, the locator, the Win32 window
# pelodrix.exe (src/win, no toolkit), pelodrix-cli and the core's unit tests,
# linked statically so that each .exe runs alone. The simulator and the lab
# are Linux programs.

# Windows 10 and later; windows.h without its rarely used parts, and without
# the min and max macros that break std::min and std::max; gmtime_r and its
# kin from mingw-w64's time.h.
add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX _POSIX_THREAD_SAFE_FUNCTIONS)
add_link_options(-static)

# Header-only libraries come from the build machine's Debian packages. Only
# their own folders are put on the include path: /usr/include would bring
# glibc's headers in place of mingw-w64's.
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
foreach(dir CLI nlohmann)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing (Debian: libcli11-dev, nlohmann-json3-dev)")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${host_headers}/${dir} SYMBOLIC)
endforeach()
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${host_headers})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${host_headers})
