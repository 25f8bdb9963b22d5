quillmar_test_folder(Chats LINK QuillmarClient PkgConfig::LIBHEIF
    SOURCES
    AttachmentFixtures.cpp AttachmentFixtures.h
    CLASSES
    AttachmentStorageTest
    ChatOperationsEndToEndTest
    ChatOperationsTest
    ChatTimelineModelTest
    FileImportTest
    OpeningChatsTest
    PhotoImportTest)
