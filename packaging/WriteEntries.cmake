# Writes the menu and autostart entries for the program installed at VELARIX_PROGRAM into
# VELARIX_ENTRIES_DIR (run by `cmake --install`, see src/app/qt/CMakeLists.txt).
set(VELARIX_TRYEXEC "${VELARIX_PROGRAM}")
# Quoted as one argument, so that a prefix with blanks still names one program.
set(VELARIX_EXEC "\"${VELARIX_PROGRAM}\"")
configure_file("${VELARIX_SOURCE_DIR}/packaging/velarix.desktop.in"
               "${VELARIX_ENTRIES_DIR}/velarix.desktop" @ONLY)
configure_file("${VELARIX_SOURCE_DIR}/packaging/velarix-autostart.desktop.in"
               "${VELARIX_ENTRIES_DIR}/autostart/velarix.desktop" @ONLY)
