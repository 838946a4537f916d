# Install rules, and the Debian package that scripts/package builds from them with CPack.
# The package's layout is the one a Debian system expects: programs in /usr/bin, the window
# module in the package's folder under /usr/lib/<multiarch>, the sample configuration in the
# system configuration folder, /etc/orvoupdate (a conffile; the program looks there when there
# is none beside it), the desktop entry and the icon theme sizes under /usr/share, man pages,
# and the package's copyright and changelog.
include(GNUInstallDirs)

install(TARGETS OrvoUpdate RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET orvo-unitsim)
    install(TARGETS orvo-unitsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# The installed defaults go to the system configuration folder that GNUInstallDirs gives the
# package's prefix, /usr: /etc, whatever prefix this build was configured with (the program
# looks in /etc/orvoupdate, config/ConfigFolders.h).
set(ORVO_PACKAGE_PREFIX /usr)
function(orvo_package_sysconfdir out)
    set(CMAKE_INSTALL_PREFIX ${ORVO_PACKAGE_PREFIX})
    GNUInstallDirs_get_absolute_install_dir(folder CMAKE_INSTALL_SYSCONFDIR SYSCONFDIR)
    set(${out} ${folder} PARENT_SCOPE)
endfunction()
orvo_package_sysconfdir(ORVO_SYSCONFDIR)
set(ORVO_SYSTEM_CONFIG_FOLDER ${ORVO_SYSCONFDIR}/orvoupdate)
install(FILES ${PROJECT_SOURCE_DIR}/resources/OrvoUpdate.ini
        DESTINATION ${ORVO_SYSTEM_CONFIG_FOLDER})

if(TARGET orvoupdate-window)
    # The window module, in the package's own folder under the library folder, where
    # OrvoUpdate looks for it (ORVO_WINDOW_MODULE_DIR); not executable, as a plug-in is not.
    install(TARGETS orvoupdate-window LIBRARY DESTINATION ${ORVO_WINDOW_MODULE_DIR}
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
# The compilers' version notes (.comment) that strip leaves are of no use in an installed
# program or module; the package's programs and its window module go without them. (After the
# install rules of all three: the rules run in the order they are written.)
set(ORVO_BARE_FILES ${CMAKE_INSTALL_BINDIR}/OrvoUpdate ${CMAKE_INSTALL_BINDIR}/orvo-unitsim)
if(TARGET orvoupdate-window)
    list(APPEND ORVO_BARE_FILES ${ORVO_WINDOW_MODULE_DIR}/$<TARGET_FILE_NAME:orvoupdate-window>)
endif()
if(CMAKE_OBJCOPY AND NOT WIN32)
    install(CODE "
        foreach(installed ${ORVO_BARE_FILES})
            set(file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${installed}\")
            if(EXISTS \"\${file}\")
                execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                                        \"\${file}\" RESULT_VARIABLE failed)
                if(failed)
                    message(FATAL_ERROR \"objcopy could not take .comment out of \${file}\")
                endif()
            endif()
        endforeach()")
endif()

if(TARGET orvogui)
    install(FILES ${PROJECT_SOURCE_DIR}/resources/orvoupdate.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    foreach(size 16 22 24 32 48 64 128 256)
        install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/${size}x${size}/orvoupdate.png
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
endif()

# Man pages and the changelog, compressed as Debian keeps them (no name or time stamp in the
# gzip header, so the package is the same from every build).
set(ORVO_DOC_FOLDER ${CMAKE_INSTALL_DATADIR}/doc/orvoupdate)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in
               ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog @ONLY)
set(ORVO_COMPRESSED)
foreach(doc docs/man/OrvoUpdate.1 docs/man/orvo-unitsim.1 BUILD:packaging/changelog)
    if(doc MATCHES "^BUILD:(.*)")
        set(source ${CMAKE_CURRENT_BINARY_DIR}/${CMAKE_MATCH_1})
    else()
        set(source ${PROJECT_SOURCE_DIR}/${doc})
    endif()
    get_filename_component(name ${source} NAME)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/packaging/${name}.gz)
    add_custom_command(OUTPUT ${output}
                       COMMAND gzip -9nc ${source} > ${output}
                       DEPENDS ${source} VERBATIM)
    list(APPEND ORVO_COMPRESSED ${output})
endforeach()
add_custom_target(orvo-docs ALL DEPENDS ${ORVO_COMPRESSED})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/OrvoUpdate.1.gz
              ${CMAKE_CURRENT_BINARY_DIR}/packaging/orvo-unitsim.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz
              ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
        DESTINATION ${ORVO_DOC_FOLDER})
# A copy of the sample that stays when the conffile is edited or removed
# (config/ConfigFolders.h names it in the message that no configuration was found).
install(FILES ${PROJECT_SOURCE_DIR}/resources/OrvoUpdate.ini
        DESTINATION ${ORVO_DOC_FOLDER}/examples)

# Files under /etc that the package owns and dpkg keeps a technician's edits of.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/packaging/conffiles
     "${ORVO_SYSTEM_CONFIG_FOLDER}/OrvoUpdate.ini\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvoupdate)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR OrvoWare)
set(CPACK_PACKAGE_CONTACT "OrvoWare service <service@orvoware.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${ORVO_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "service tool for handheld units on a serial cable
OrvoUpdate loads new firmware into a handheld unit, reads its version text,
captures its grey-scale screen to a bitmap or PNG file, sends the receive test,
and copies the unit's user data to a file and back, over a serial cable.
.
It has a Qt window for technicians and a command line for scripts and
production lines. The package also holds orvo-unitsim, a simulated unit on a
pseudo-terminal for trying the program without hardware.")
include(CPack)
