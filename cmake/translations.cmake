# The window's English texts. window/translations/*.ts are made with lupdate and kept in the repository;
# lrelease compiles them into .qm files, which rcc embeds under :/translations in the target that
# calls sensorcfg_embed_translations (the code loads them with Q_INIT_RESOURCE(translations)).
# The host's lrelease serves every build, the Windows cross build included: the Qt built for
# MinGW has none of its own. Works with Qt 5 and Qt 6 alike.

set(SENSORCFG_TS_FILES ${CMAKE_CURRENT_LIST_DIR}/../window/translations/sensorcfg_en.ts)

find_program(SENSORCFG_LRELEASE NAMES lrelease lrelease-qt5 lrelease-qt6
    HINTS /usr/lib/qt5/bin /usr/lib/qt6/bin NO_CMAKE_FIND_ROOT_PATH)
if(NOT SENSORCFG_LRELEASE)
    message(FATAL_ERROR "lrelease not found: install qttools5-dev-tools")
endif()

function(sensorcfg_embed_translations target)
    if(TARGET Qt6::rcc)
        set(rcc Qt6::rcc)
    else()
        set(rcc Qt5::rcc)
    endif()
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/translations)
    set(qm_files)
    set(entries "")
    foreach(ts ${SENSORCFG_TS_FILES})
        get_filename_component(name ${ts} NAME_WE)
        set(qm ${dir}/${name}.qm)
        add_custom_command(OUTPUT ${qm}
            COMMAND ${SENSORCFG_LRELEASE} -silent ${ts} -qm ${qm}
            DEPENDS ${ts} VERBATIM)
        list(APPEND qm_files ${qm})
        string(APPEND entries "        <file>${name}.qm</file>\n")
    endforeach()
    file(WRITE ${dir}/translations.qrc.in
        "<RCC>\n    <qresource prefix=\"/translations\">\n${entries}    </qresource>\n</RCC>\n")
    configure_file(${dir}/translations.qrc.in ${dir}/translations.qrc COPYONLY)
    set(source ${dir}/qrc_translations.cpp)
    add_custom_command(OUTPUT ${source}
        COMMAND ${rcc} --name translations --output ${source} ${dir}/translations.qrc
        DEPENDS ${dir}/translations.qrc ${qm_files} ${rcc} VERBATIM)
    set_source_files_properties(${source} PROPERTIES GENERATED TRUE SKIP_AUTOGEN TRUE)
    target_sources(${target} PRIVATE ${source})
endfunction()
