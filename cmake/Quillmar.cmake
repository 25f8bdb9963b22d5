# What every target of ours shares: warnings as errors, and precompiled headers of the Qt and
# standard headers that nearly every file includes.

set(QUILLMAR_PCH_MODEL
    <QByteArray> <QDateTime> <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QList> <QObject>
    <QPointer> <QSet> <QString> <QStringList> <QTimer> <QUrl> <QUuid> <QCoro/QCoroTask>
    <coroutine> <functional> <memory> <optional>)
set(QUILLMAR_PCH_WIDGETS ${QUILLMAR_PCH_MODEL}
    <QApplication> <QHBoxLayout> <QLabel> <QPushButton> <QVBoxLayout> <QWidget>)
set(QUILLMAR_PCH_TESTS ${QUILLMAR_PCH_WIDGETS} <QSignalSpy> <QTest>)

# `target` is ours: warnings are errors; its precompiled headers are the set named by `PCH`
# (MODEL, WIDGETS or TESTS; MODEL when not given), or those of the target named by `REUSE`, built
# with the same flags, so that the set is compiled once for all of them.
function(quillmar_target target)
    cmake_parse_arguments(ARG "" "PCH;REUSE" "" ${ARGN})
    if(NOT ARG_PCH)
        set(ARG_PCH MODEL)
    endif()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
    if(ARG_REUSE)
        target_precompile_headers(${target} REUSE_FROM ${ARG_REUSE})
    else()
        target_precompile_headers(${target} PRIVATE ${QUILLMAR_PCH_${ARG_PCH}})
    endif()
endfunction()
