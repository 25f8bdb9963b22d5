# What every target of ours shares: warnings as errors, and precompiled headers of the Qt and
# standard headers that nearly every file includes.

set(QUILLMAR_PCH_MODEL
    <QByteArray> <QDateTime> <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QList> <QObject>
    <QPointer> <QSet> <QString> <QStringList> <QTimer> <QUrl> <QUuid> <QCoro/QCoroTask>
    <coroutine> <functional> <memory> <optional>)
set(QUILLMAR_PCH_WIDGETS ${QUILLMAR_PCH_MODEL}
    <QApplication> <QHBoxLayout> <QLabel> <QPushButton> <QVBoxLayout> <QWidget>)
set(QUILLMAR_PCH_TESTS ${QUILLMAR_PCH_WIDGETS} <QSignalSpy> <QTest> "${PROJECT_SOURCE_DIR}/tests/support/WaitBound.h")

# `target` is ours: warnings are errors; its precompiled headers are the set named by `PCH` (MODEL,
# WIDGETS or TESTS; MODEL when not given; NONE for a target of one file, where a set costs more than it
# saves). Each set is compiled once, by the first target that asks for it, and reused by the rest: a
# compiled set is a few hundred megabytes and half a minute of one core. GCC takes a reused set only
# where the definitions that its headers read are the same; CMake's -Winvalid-pch with our -Werror makes
# a mismatch a build error rather than a silently slower build.
function(quillmar_target target)
    cmake_parse_arguments(ARG "" "PCH" "" ${ARGN})
    if(NOT ARG_PCH)
        set(ARG_PCH MODEL)
    endif()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
    if(ARG_PCH STREQUAL "NONE")
        return()
    endif()
    get_property(owner GLOBAL PROPERTY QUILLMAR_PCH_OWNER_${ARG_PCH})
    if(owner)
        target_precompile_headers(${target} REUSE_FROM ${owner})
    else()
        target_precompile_headers(${target} PRIVATE ${QUILLMAR_PCH_${ARG_PCH}})
        set_property(GLOBAL PROPERTY QUILLMAR_PCH_OWNER_${ARG_PCH} ${target})
    endif()
endfunction()
