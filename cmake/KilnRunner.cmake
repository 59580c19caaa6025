# The desktop runner `korvel`: GTK 3, the single-instance lock and the Flutter embedding with the
# interface's eight plug-ins. It links nothing of the engine; the interface loads that itself.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KORVEL_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(KORVEL_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(KORVEL_X11 REQUIRED IMPORTED_TARGET x11)

set(KORVEL_RUNNER_DIR ${CMAKE_SOURCE_DIR}/runner)

# The single-instance lock on its own, so that the unit tests can link it.
add_library(korvel_instance STATIC ${KORVEL_RUNNER_DIR}/instance.c)
target_include_directories(korvel_instance PUBLIC ${KORVEL_RUNNER_DIR})
target_link_libraries(korvel_instance PUBLIC PkgConfig::KORVEL_GLIB)
target_compile_options(korvel_instance PRIVATE ${KILN_WARNINGS})

# The Flutter Linux embedding and the plug-ins. This machine has no Flutter build, so the runner
# links our stand-in (runner/flutter): it offers the embedding's names, records what it is given
# for the tests and lets them decide when the first frame comes. A real embedding and the real
# plug-in libraries replace this target without any change to the runner's sources.
file(GLOB KORVEL_FLUTTER_SOURCES CONFIGURE_DEPENDS ${KORVEL_RUNNER_DIR}/flutter/*.c)
add_library(korvel_flutter STATIC ${KORVEL_FLUTTER_SOURCES})
target_include_directories(korvel_flutter PUBLIC ${KORVEL_RUNNER_DIR}/flutter)
target_link_libraries(korvel_flutter PUBLIC PkgConfig::KORVEL_GTK)
target_compile_options(korvel_flutter PRIVATE ${KILN_WARNINGS})

add_executable(korvel
  ${KORVEL_RUNNER_DIR}/main.c
  ${KORVEL_RUNNER_DIR}/my_application.c
  ${KORVEL_RUNNER_DIR}/generated_plugin_registrant.c)
target_link_libraries(korvel PRIVATE korvel_instance korvel_flutter PkgConfig::KORVEL_GTK)
target_compile_options(korvel PRIVATE ${KILN_WARNINGS})

# The test program is defined after this file is included: attach to it once the whole directory
# has been read. The tests start korvel on a virtual X display and talk to that display directly.
function(korvel_attach_tests)
  if(TARGET kiln_tests)
    target_link_libraries(kiln_tests PRIVATE korvel_instance PkgConfig::KORVEL_X11)
    add_dependencies(kiln_tests korvel)
  endif()
endfunction()
cmake_language(DEFER CALL korvel_attach_tests)
