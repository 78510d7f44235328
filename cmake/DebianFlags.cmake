# Debian's own compiler and linker flags, as its packages are built: dpkg-buildflags with every
# hardening feature (PIE, RELRO, BIND_NOW, the stack protector, fortified libc calls).
# scripts/package.sh turns this on in every folder it packages, so a folder configured by hand
# (or by the test command) still gives a hardened package. The flags come after the folder's own
# CMAKE_<LANG>_FLAGS, so Debian's -O2 also stands in for the build type's level.
option(VELARIX_DEBIAN_FLAGS "Compile and link with Debian's dpkg-buildflags, hardening included"
       OFF)
if(VELARIX_DEBIAN_FLAGS)
  find_program(VELARIX_DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT VELARIX_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "VELARIX_DEBIAN_FLAGS needs dpkg-buildflags (Debian package dpkg-dev)")
  endif()
  foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
    # Run from the source folder: its -ffile-prefix-map then takes that folder out of the binary.
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${VELARIX_DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE flags
      OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(debian_${kind} UNIX_COMMAND "${flags}")
  endforeach()
  list(TRANSFORM debian_CFLAGS REPLACE "^(.+)$" "$<$<COMPILE_LANGUAGE:C>:\\1>")
  list(TRANSFORM debian_CXXFLAGS REPLACE "^(.+)$" "$<$<COMPILE_LANGUAGE:CXX>:\\1>")
  add_compile_options(${debian_CPPFLAGS} ${debian_CFLAGS} ${debian_CXXFLAGS})
  add_link_options(${debian_LDFLAGS})
endif()
