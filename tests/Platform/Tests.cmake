quillmar_test_folder(Platform LINK QuillmarFoundation
    CLASSES
    SecretServiceTest
    SecretStoreTest
    UserDefaultsTest
    X11DesktopSystemTest)
