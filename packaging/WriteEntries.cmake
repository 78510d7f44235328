# Run by `cmake --install` (see src/app/qt/CMakeLists.txt): writes the menu entry and the example
# autostart entry for the program installed under CMAKE_INSTALL_PREFIX and installs them into
# VELARIX_MENU_DIR and VELARIX_EXAMPLES_DIR. They are written in a scratch folder of this run,
# not in the build folder: a folder left behind by an install as root would stop the next
# install by a plain user.
foreach(dir VELARIX_BINDIR VELARIX_MENU_DIR VELARIX_EXAMPLES_DIR)
  if(NOT IS_ABSOLUTE "${${dir}}")
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
set(program "${VELARIX_BINDIR}/velarix")

# A desktop entry's string values escape "\" and control characters.
function(desktop_string_value text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Exec takes the path as one argument: bare when it has none of the characters the entry's
# quoting reserves (so the package's entries read Exec=/usr/bin/velarix), otherwise quoted, with
# the characters special inside quotes escaped; "%" is doubled either way.
set(exec "${program}")
if(exec MATCHES "[^A-Za-z0-9/._+,:@=-]")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "%" "%%" exec "${exec}")
desktop_string_value("${exec}" VELARIX_EXEC)
desktop_string_value("${program}" VELARIX_TRYEXEC)

if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(scratch "$ENV{TMPDIR}")
else()
  set(scratch /tmp)
endif()
string(RANDOM LENGTH 16 tag)
set(scratch "${scratch}/velarix-entries-${tag}")
configure_file("${VELARIX_SOURCE_DIR}/packaging/velarix.desktop.in" "${scratch}/menu/velarix.desktop"
               @ONLY)
configure_file("${VELARIX_SOURCE_DIR}/packaging/velarix-autostart.desktop.in"
               "${scratch}/autostart/velarix.desktop" @ONLY)
set(mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL DESTINATION "${VELARIX_MENU_DIR}" TYPE FILE
     PERMISSIONS ${mode} FILES "${scratch}/menu/velarix.desktop")
file(INSTALL DESTINATION "${VELARIX_EXAMPLES_DIR}" TYPE FILE
     PERMISSIONS ${mode} FILES "${scratch}/autostart/velarix.desktop")
file(REMOVE_RECURSE "${scratch}")
