# `cmake --install` of the programs, their pictures, the menu entry, the icon, the AppStream
# metadata and the package's documents, under the GNUInstallDirs paths.
include(GNUInstallDirs)

set(SENSORCFG_APPSTREAM_ID org.sensorcfg.sensorcfg)
# The tool reads its status pictures from its working directory; the menu entry starts it here.
set(SENSORCFG_DATA_SUBDIR ${CMAKE_INSTALL_DATADIR}/sensorcfg)

install(TARGETS ${SENSORCFG_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES
    ${PROJECT_SOURCE_DIR}/assets/开始.png
    ${PROJECT_SOURCE_DIR}/assets/成功.png
    ${PROJECT_SOURCE_DIR}/assets/失败.png
    DESTINATION ${SENSORCFG_DATA_SUBDIR})

# The menu entry names absolute paths (the program, and its working directory), so it is written
# at install time for the prefix being installed to: `cmake --install --prefix`, CPack's /usr.
function(sensorcfg_install_time_path dir out)
    if(IS_ABSOLUTE "${dir}")
        set(${out} "${dir}" PARENT_SCOPE)
    else()
        set(${out} "\${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
    endif()
endfunction()
sensorcfg_install_time_path(${CMAKE_INSTALL_BINDIR} bin_dir)
sensorcfg_install_time_path(${SENSORCFG_DATA_SUBDIR} data_dir)
set(desktop_entry ${CMAKE_CURRENT_BINARY_DIR}/sensorcfg.desktop)
install(CODE "
    set(SENSORCFG_BIN_DIR \"${bin_dir}\")
    set(SENSORCFG_DATA_DIR \"${data_dir}\")
    configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/sensorcfg.desktop.in\" \"${desktop_entry}\" @ONLY)
")
install(FILES ${desktop_entry} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The icon: the drawing, and the PNGs that packaging/make-icons.sh made from it.
set(icon_dir ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${PROJECT_SOURCE_DIR}/assets/icon/sensorcfg.svg DESTINATION ${icon_dir}/scalable/apps)
file(GLOB icon_pngs RELATIVE ${PROJECT_SOURCE_DIR}/assets/icon ${PROJECT_SOURCE_DIR}/assets/icon/*/sensorcfg.png)
foreach(icon_png IN LISTS icon_pngs)
    get_filename_component(size ${icon_png} DIRECTORY)
    install(FILES ${PROJECT_SOURCE_DIR}/assets/icon/${icon_png} DESTINATION ${icon_dir}/${size}/apps)
endforeach()

# AppStream metadata: what software centres show. Its releases come from the changelog.
set(SENSORCFG_APPSTREAM_BINARIES "")
foreach(program IN LISTS SENSORCFG_PROGRAMS)
    string(APPEND SENSORCFG_APPSTREAM_BINARIES "    <binary>${program}</binary>\n")
endforeach()
string(REGEX REPLACE "\n$" "" SENSORCFG_APPSTREAM_BINARIES "${SENSORCFG_APPSTREAM_BINARIES}")
set(metainfo ${CMAKE_CURRENT_BINARY_DIR}/${SENSORCFG_APPSTREAM_ID}.metainfo.xml)
configure_file(sensorcfg.metainfo.xml.in ${metainfo} @ONLY)
install(FILES ${metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The package's documents: its copyright and, compressed as Debian keeps it, its changelog.
set(changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
    COMMAND gzip -9n -c ${SENSORCFG_CHANGELOG} > ${changelog_gz}
    DEPENDS ${SENSORCFG_CHANGELOG})
add_custom_target(sensorcfg_changelog ALL DEPENDS ${changelog_gz})
install(FILES copyright ${changelog_gz} DESTINATION ${CMAKE_INSTALL_DOCDIR})
