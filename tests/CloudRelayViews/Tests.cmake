# The relay's views, apart from its models so that those link no widgets; they share the models' rigs.
quillmar_test_folder(CloudRelayViews LINK QuillmarShell
    CLASSES
    CloudConnectionSectionTest
    CloudHostSettingsTest
    RelayServerSectionTest)
target_include_directories(tst_CloudRelayViews PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/CloudRelay)
