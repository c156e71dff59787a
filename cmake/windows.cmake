# The JSON library is header-only and the same for every target: its folder
# alone is made visible (the host's /usr/include as a whole must not be).
set(snip_json_include ${CMAKE_BINARY_DIR}/json-include)
file(MAKE_DIRECTORY ${snip_json_include})
file(CREATE_LINK /usr/include/nlohmann ${snip_json_include}/nlohmann SYMBOLIC)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${snip_json_include})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

add_subdirectory(base)
add_subdirectory(process)
add_subdirectory(media)
add_subdirectory(app)
add_subdirectory(cli)

if(SNIP_TESTS)
  # Debian's GoogleTest sources, built with the cross compiler.
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest
                   EXCLUDE_FROM_ALL)
  add_subdirectory(tests/windows)
endif()
