quillmar_test_folder(Core LINK QuillmarFoundation
    CLASSES
    AsyncTest
    JsonReaderTest
    JsonTest
    QuillmarErrorTest
    RowListModelTest
    ShownTextTest)
