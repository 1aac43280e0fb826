# Imath, which OpenEXR needs, found before OpenEXR so that its one notice
# stays quiet: Debian's Imath package exports a target for its Python
# bindings too, whose library comes with another package, and CMake says at
# every configure that this library "does not exist". Nothing here uses the
# bindings. OpenEXR's own search for Imath then finds the targets defined and
# reads nothing again.
set(wztile_saved_log_level "${CMAKE_MESSAGE_LOG_LEVEL}")
set(CMAKE_MESSAGE_LOG_LEVEL NOTICE)
find_package(Imath CONFIG REQUIRED)
set(CMAKE_MESSAGE_LOG_LEVEL "${wztile_saved_log_level}")

# The notice quieted above would also have named a missing Imath library
# itself; that one the programs do link, so it stops the configure.
get_target_property(wztile_imath_configurations Imath::Imath IMPORTED_CONFIGURATIONS)
foreach(configuration IN LISTS wztile_imath_configurations)
  get_target_property(wztile_imath_library Imath::Imath IMPORTED_LOCATION_${configuration})
  if(wztile_imath_library AND NOT EXISTS "${wztile_imath_library}")
    message(FATAL_ERROR "Imath's library ${wztile_imath_library} does not exist: "
                        "reinstall libimath-dev")
  endif()
endforeach()
