# `cmake --install` of the programs, their pictures, the menu entry, the icon, the AppStream
# metadata and the packages' documents, under the GNUInstallDirs paths.
# Every file belongs to the install component of one program, which is also the name of the
# Debian package that carries it: sensorcfg (the window and all it shows), sensorctl, sensorsim.
# `cmake --install build --component sensorctl` installs one of them alone.
include(GNUInstallDirs)

set(SENSORCFG_APPSTREAM_ID org.sensorcfg.sensorcfg)
# The tool reads its status pictures from its working directory; the menu entry starts it here.
set(SENSORCFG_DATA_SUBDIR ${CMAKE_INSTALL_DATADIR}/sensorcfg)

foreach(program IN LISTS SENSORCFG_PROGRAMS)
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${program})
endforeach()

install(FILES
    ${PROJECT_SOURCE_DIR}/assets/开始.png
    ${PROJECT_SOURCE_DIR}/assets/成功.png
    ${PROJECT_SOURCE_DIR}/assets/失败.png
    DESTINATION ${SENSORCFG_DATA_SUBDIR} COMPONENT sensorcfg)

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
" COMPONENT sensorcfg)
install(FILES ${desktop_entry} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT sensorcfg)

# The icon: the drawing, and the PNGs that packaging/make-icons.sh made from it.
set(icon_dir ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${PROJECT_SOURCE_DIR}/assets/icon/sensorcfg.svg DESTINATION ${icon_dir}/scalable/apps
    COMPONENT sensorcfg)
file(GLOB icon_pngs RELATIVE ${PROJECT_SOURCE_DIR}/assets/icon ${PROJECT_SOURCE_DIR}/assets/icon/*/sensorcfg.png)
foreach(icon_png IN LISTS icon_pngs)
    get_filename_component(size ${icon_png} DIRECTORY)
    install(FILES ${PROJECT_SOURCE_DIR}/assets/icon/${icon_png} DESTINATION ${icon_dir}/${size}/apps
        COMPONENT sensorcfg)
endforeach()

# AppStream metadata: what software centres show, for the desktop program's package. Its
# releases come from the changelog.
set(metainfo ${CMAKE_CURRENT_BINARY_DIR}/${SENSORCFG_APPSTREAM_ID}.metainfo.xml)
configure_file(sensorcfg.metainfo.xml.in ${metainfo} @ONLY)
install(FILES ${metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT sensorcfg)

# Each package's documents: the copyright and, compressed as Debian keeps it, the changelog, in
# the package's own folder under share/doc.
set(changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
    COMMAND gzip -9n -c ${SENSORCFG_CHANGELOG} > ${changelog_gz}
    DEPENDS ${SENSORCFG_CHANGELOG})
add_custom_target(sensorcfg_changelog ALL DEPENDS ${changelog_gz})
foreach(program IN LISTS SENSORCFG_PROGRAMS)
    install(FILES copyright ${changelog_gz} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${program}
        COMPONENT ${program})
endforeach()
