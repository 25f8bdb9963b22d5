quillmar_test_folder(Registration LINK QuillmarClient
    SOURCES RegistrationFixture.h
    CLASSES
    RegistrationApprovalTest
    RegistrationEndToEndTest
    RegistrationRecordTest
    RegistrationRelayTest
    RegistrationServiceTest)
target_compile_definitions(tst_Registration PRIVATE
    QUILLMAR_SUPPORT_DIR="${PROJECT_SOURCE_DIR}/tests/support"
    QUILLMAR_PROGRAM="$<TARGET_FILE:quillmar>")
# The credential mode is tested as the program the publisher runs.
add_dependencies(tst_Registration quillmar)
# The views, apart from the models so that those link no widgets.
quillmar_test_folder(RegistrationViews FOLDER Registration LINK QuillmarShell
    SOURCES RegistrationFixture.h
    CLASSES
    RegistrationViewsTest)
target_compile_definitions(tst_RegistrationViews PRIVATE QUILLMAR_SUPPORT_DIR="${PROJECT_SOURCE_DIR}/tests/support")
