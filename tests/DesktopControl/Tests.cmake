# The window that the desktop-control tests drive, in a process of its own.
add_executable(desktop_test_window DesktopControl/DesktopTestWindow.cpp DesktopControl/ScriptedTreeWindow.cpp)
target_link_libraries(desktop_test_window PRIVATE Qt6::Widgets Qt6::DBus PkgConfig::X11DESKTOP)
quillmar_target(desktop_test_window PCH NONE)

quillmar_test_folder(DesktopControl LINK QuillmarShell
    SOURCES FakeDesktopSystem.h
    CLASSES
    AccessibleActionsEndToEndTest
    BrowserActionsTest
    BrowserEndToEndTest
    BrowserViewModelTest
    BrowserViewTest
    CodexUIEndToEndTest
    ElementAccessTest
    HelperModeTest
    IdleQuitTest
    QuitPopupTest
    SyntheticInputTest
    WindowCaptureTest)
add_dependencies(tst_DesktopControl desktop_test_window quillmar)
add_dependencies(tst_Platform desktop_test_window)
foreach(target tst_DesktopControl tst_Platform)
    target_compile_definitions(${target} PRIVATE
        QUILLMAR_DESKTOP_TEST_WINDOW="$<TARGET_FILE:desktop_test_window>"
        QUILLMAR_EXECUTABLE="$<TARGET_FILE:quillmar>")
endforeach()
# Each step of the end-to-end test starts the program once or more on a shared, busy machine.
foreach(test CodexUIEndToEndTest BrowserEndToEndTest AccessibleActionsEndToEndTest)
    set_property(TEST DesktopControl.${test} APPEND PROPERTY ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=900000")
endforeach()
