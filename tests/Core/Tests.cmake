quillmar_test_folder(Core LINK QuillmarFoundation
    CLASSES
    AsyncTest
    JsonTest
    QuillmarErrorTest
    ShownTextTest)
