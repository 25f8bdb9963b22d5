quillmar_test_folder(Chats LINK QuillmarClient
    CLASSES
    ChatOperationsEndToEndTest
    ChatOperationsTest)
